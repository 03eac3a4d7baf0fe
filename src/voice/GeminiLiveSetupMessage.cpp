#include "voice/GeminiLiveSetupMessage.h"

#include "core/Text.h"

namespace diruzu::GeminiLiveSetupMessage {

namespace {

using json::OrderedJson;

OrderedJson stringProperty(const char* description)
{
    return {{"type", "string"}, {"description", description}};
}

OrderedJson stringEnumProperty(const char* description, std::initializer_list<const char*> values)
{
    OrderedJson property = stringProperty(description);
    OrderedJson list = OrderedJson::array();
    for (const char* value : values) {
        list.push_back(value);
    }
    property["enum"] = std::move(list);
    return property;
}

OrderedJson integerArrayProperty(const char* description, int count)
{
    return {{"type", "array"},
            {"description", description},
            {"items", {{"type", "integer"}}},
            {"minItems", count},
            {"maxItems", count}};
}

OrderedJson objectParameters(OrderedJson properties, std::initializer_list<const char*> required)
{
    OrderedJson list = OrderedJson::array();
    for (const char* name : required) {
        list.push_back(name);
    }
    return {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(list)}};
}

OrderedJson declaration(const char* name, std::string description, OrderedJson parameters)
{
    return {{"name", name}, {"description", std::move(description)}, {"parameters", std::move(parameters)}};
}

OrderedJson workflowStepSchema()
{
    const std::string labelDescription =
        "For click: literal visible text of the element as the UI element list names it, without the "
        "state Diruzu adds in brackets after a name such as (contains \"…\"), (on), (disabled) or "
        "(focused); nearest label for an icon; an empty string together with point_2d when the element "
        "has no text at all. For openApp: app name, e.g. 'Safari'. For openURL: URL/path, e.g. "
        "'https://www.youtube.com'"
        " or '/Users/me/Desktop'. For keyboardShortcut: modifiers and one key joined by +, e.g. "
        "'command+shift+n'. For pressKey: one key: "
        "Return, Escape, Tab, Space, Delete, ForwardDelete, Up, Down, Left, Right, PageUp, PageDown, Home, End, "
        "F1 to F12, or a single letter, digit or punctuation mark"
        ". For type: target field label, e.g. 'Note body'. For setValue: the label of the slider, switch, "
        "checkbox or field. For scroll: optional name of the pane or list to scroll.";

    OrderedJson properties = OrderedJson::object();
    properties["label"] = {{"type", "string"}, {"description", labelDescription}};
    properties["type"] =
        stringEnumProperty("Action type. Omit for normal visible UI clicks.",
                           {"click", "rightClick", "doubleClick", "tripleClick", "hover", "drag", "openApp", "openURL",
                            "keyboardShortcut", "pressKey", "type", "setValue", "scroll", "waitForState", "observe"});
    properties["hint"] = stringProperty("Short sentence describing this step — e.g. 'Open the File menu'.");
    properties["value"] = stringProperty(
        "For type steps, the literal text to type; use label only for the target field name. End the text with a "
        "line break only when Return should be pressed after it (to run a command or submit a search); otherwise "
        "leave it out. For setValue steps, the value: a number, a percentage, 'max', 'min' or 'half' for a slider "
        "or stepper, 'on' or 'off' for a switch, checkbox or radio button, or the text for a text field.");
    properties["direction"] = stringEnumProperty("Direction for scroll steps.", {"up", "down", "left", "right"});
    properties["amount"] = {{"type", "integer"},
                            {"description",
                             "How far to scroll, in lines or pages according to 'by'. Lines: usually "
                             "3-10. Pages: usually 1-3."},
                            {"minimum", 1},
                            {"maximum", 50}};
    properties["by"] = stringEnumProperty(
        "Scroll granularity. Scrolling moves what is under point_2d, or the pane named in label, or the main "
        "content of the app's window when neither is given.",
        {"line", "page"});
    properties["target_mark"] = {
        {"type", "integer"},
        {"description",
         "The number in front of the element in the UI element list, e.g. 12 for [12 button:Send]. "
         "Diruzu then acts on exactly that element. Still give its label; when the number and the "
         "label disagree, the label is used."}};
    properties["modifiers"] = {
        {"type", "array"},
        {"description",
         "Modifier keys to hold during a click, for example [\"command\"] to open a link in a new tab "
         "or [\"shift\"] to extend a selection."},
        {"items", {{"type", "string"}, {"enum", OrderedJson::array({"command", "shift", "option", "control"})}}}};
    properties["to_point_2d"] =
        integerArrayProperty("For drag steps: where to drop, in normalized [y, x] form like point_2d.", 2);
    properties["to_label"] =
        stringProperty("For drag steps, instead of to_point_2d: the exact label of the element to drop on.");
    properties["existing_text"] = stringEnumProperty(
        "For type steps into a field that already holds text (the UI element list shows it as (contains \"…\")). "
        "'replace' types over what is there; 'keep' adds the new text at its end. When omitted, a single-line "
        "field (search box, address bar, form field) is replaced and a multi-line field (note, message, document) "
        "gets the text at its end, or at point_2d when one is given.",
        {"replace", "keep"});
    properties["targetContext"] = stringEnumProperty(
        "Optional grounding target for generic action steps. Use 'currentHighlight' when the user referred to the "
        "painted highlight/current highlighted area; use 'currentSelection' for a native selected text range; use "
        "'focusedElement' for the active focused field; use 'visibleElement' for ordinary visible UI targets. "
        "This "
        "lets Diruzu bind type/delete/setValue/click actions to the right app/window/element/range without "
        "relying "
        "on labels alone.",
        {"visibleElement", "currentHighlight", "currentSelection", "focusedElement"});
    properties["point_2d"] = integerArrayProperty(
        "Optional exact click/target point in normalized [y, x] form, each value in [0, 1000] relative to the "
        "current screenshot. Origin is top-left, y comes first. Prefer this for dense UI, tiny controls, Blender, "
        "games, canvas tools, and toolbar/menu targets.",
        2);
    properties["box_2d"] = integerArrayProperty(
        "Optional bounding box for the element in normalized [y1, x1, y2, x2] form, each value in [0, 1000] "
        "relative to the current screenshot. Origin is top-left, y comes first. Useful as supporting context when "
        "labels are ambiguous; point_2d is preferred for the actual click target.",
        4);
    return objectParameters(std::move(properties), {"label"});
}

OrderedJson submitWorkflowPlanDeclaration()
{
    const std::string description =
        "Run exactly ONE step of the user's computer request: open an app, open a URL, click UI, press a "
        "shortcut or key, type text, set a slider or switch, edit highlighted/selected text, scroll, or "
        "observe (wait and look again). The call returns after the step has run, and a fresh screenshot "
        "of the result is sent first. The result says what happened, including when a step failed and "
        "why: read it before choosing the next step. Diruzu then asks you for the next step; keep "
        "calling this with one step at a time until the request is complete, then call finish_task. "
        "Never put several steps in one call. Step types are "
        "click, doubleClick, tripleClick, rightClick, hover, drag, keyboardShortcut, pressKey, type, setValue, "
        "openApp, openURL, scroll, observe"
        ".";
    OrderedJson properties = OrderedJson::object();
    properties["goal"] = stringProperty("Short natural-language summary of what the user wants to accomplish.");
    properties["app"] = stringProperty(
        "EXACT name of the app this step acts in. For openApp: the app being opened. For openURL: the browser to "
        "open the link in (e.g. 'Google Chrome', 'Safari'), or an empty string for the user's default browser. "
        "Otherwise: the app in the screenshot that contains the target, e.g. 'WhatsApp', 'Blender'. Never name "
        "the "
        "app that was merely in front before the task (do not say 'Xcode' when opening a website or another app). "
        "Do NOT guess 'macOS' or 'unknown'.");
    properties["steps"] = {{"type", "array"},
                           {"description",
                            "Exactly one step. The step MUST be visible on the current screen unless "
                            "it uses currentHighlight/currentSelection/focusedElement context."},
                           {"minItems", 1},
                           {"maxItems", 1},
                           {"items", workflowStepSchema()}};
    return declaration("submit_workflow_plan", description,
                       objectParameters(std::move(properties), {"goal", "app", "steps"}));
}

OrderedJson finishTaskDeclaration()
{
    OrderedJson properties = OrderedJson::object();
    properties["summary"] =
        stringProperty("One short sentence to say to the user, e.g. 'A pop song is now playing on YouTube.'");
    properties["evidence"] = stringProperty(
        "What in the current screenshot proves the request is complete. Quote the exact visible text in double "
        "quotes, e.g. 'the chat shows \"hi\" as the last sent message' or 'the video \"Blinding Lights\" is "
        "playing'. Diruzu reads the screen and rejects a claim whose quoted text is not visible or does not match "
        "what was typed.");
    return declaration("finish_task",
                       "Call this when the user's computer request is fully complete and the current screenshot "
                       "shows the result. This is the only way to finish a task; never just say it is done. Give "
                       "the visible evidence.",
                       objectParameters(std::move(properties), {"summary", "evidence"}));
}

OrderedJson askUserDeclaration()
{
    OrderedJson properties = OrderedJson::object();
    properties["question"] = stringProperty("The question to ask the user, in one short sentence.");
    return declaration("ask_user",
                       "Call this when you cannot continue the user's computer request without their input: a "
                       "choice between options, missing information, a login, a payment, or a confirmation. The "
                       "task pauses until the user answers, and continues from where it was when they do. Do not "
                       "ask while a page or app is still loading: submit an observe step and look again first.",
                       objectParameters(std::move(properties), {"question"}));
}

OrderedJson createNoteDeclaration()
{
    OrderedJson properties = OrderedJson::object();
    properties["title"] =
        stringProperty("Optional short title for the note. If omitted, Diruzu will use the first line of the body.");
    properties["body"] = stringProperty("The full note content to type into Apple Notes.");
    return declaration("create_note",
                       "Create and fill a new Apple Notes note from one spoken request. Use this when the user asks "
                       "to make, create, write, or take a note in Notes and provides the note text. Do not split "
                       "this into open Notes, Cmd+N, and type actions.",
                       objectParameters(std::move(properties), {"body"}));
}

}  // namespace

bool usesBlockingBehavior(const QString& model)
{
    const QString lowered = text::lowercased(model);
    if (lowered.contains(QLatin1String("gemini-3.8-live-extended-thinking"))) {
        return false;
    }
    return lowered.contains(QLatin1String("gemini-3.8-live"));
}

json::OrderedJson functionDeclarations(const QString& model)
{
    OrderedJson declarations = OrderedJson::array(
        {submitWorkflowPlanDeclaration(), finishTaskDeclaration(), askUserDeclaration(), createNoteDeclaration()});
    if (usesBlockingBehavior(model)) {
        for (auto& entry : declarations) {
            entry["behavior"] = "BLOCKING";
        }
    }
    return declarations;
}

json::OrderedJson build(const QString& model, const QString& systemInstruction, const QString& voiceName,
                        const GeminiLiveSetupProfile& profile, const std::optional<QString>& resumptionHandle)
{
    OrderedJson resumption = OrderedJson::object();
    if (resumptionHandle) {
        resumption["handle"] = resumptionHandle->toStdString();
    }

    OrderedJson generationConfig = OrderedJson::object();
    generationConfig["responseModalities"] = OrderedJson::array({"AUDIO"});
    generationConfig["speechConfig"] = {
        {"voiceConfig", {{"prebuiltVoiceConfig", {{"voiceName", voiceName.toStdString()}}}}}};
    const OrderedJson profileFields = profile.generationConfigFields();
    for (const auto& [key, value] : profileFields.items()) {
        generationConfig[key] = value;
    }

    OrderedJson setup = OrderedJson::object();
    setup["model"] = model.toStdString();
    setup["sessionResumption"] = std::move(resumption);
    setup["generationConfig"] = std::move(generationConfig);
    OrderedJson instructionPart = OrderedJson::object();
    instructionPart["text"] = systemInstruction.toStdString();
    setup["systemInstruction"] = {{"parts", OrderedJson::array({instructionPart})}};
    setup["inputAudioTranscription"] = OrderedJson::object();
    setup["outputAudioTranscription"] = OrderedJson::object();
    setup["contextWindowCompression"] = {{"triggerTokens", 104857}, {"slidingWindow", {{"targetTokens", 52428}}}};
    OrderedJson tool = OrderedJson::object();
    tool["functionDeclarations"] = functionDeclarations(model);
    setup["tools"] = OrderedJson::array({tool});
    OrderedJson message = OrderedJson::object();
    message["setup"] = std::move(setup);
    return message;
}

}  // namespace diruzu::GeminiLiveSetupMessage
