#include "harness/HarnessContract.h"

#include <string>
#include <vector>

namespace diruzu::harnesscontract {

namespace {

using Texts = std::vector<std::string>;

const Texts& tools()
{
    static const Texts list{
        "diruzu.agent_contract",       "diruzu.observe", "diruzu.visual_context",   "diruzu.resolve_highlight_source",
        "diruzu.screenshots",          "diruzu.skills",  "diruzu.active_skill",     "diruzu.targets",
        "diruzu.ground_target",        "diruzu.act",     "diruzu.plan_next_action", "diruzu.action_history",
        "diruzu.submit_workflow_plan", "diruzu.tasks",   "diruzu.task_status",      "diruzu.task_events",
        "diruzu.cancel_task",
    };
    return list;
}

const Texts& canonicalLoop()
{
    static const Texts list{
        "GET /v1/observe to confirm app, toggles, and current state.",
        "Preserve one trace_id across the whole user task and include it in every harness request body.",
        "Use the agent's own web, browser, terminal, file, memory, and skill tools for research, downloads, file "
        "staging, and planning; call Diruzu only when the local Mac needs observation, grounding, GUI action, or "
        "visual verification.",
        "When the user refers to a highlighted file, image, text, URL, or 'this thing', POST "
        "/v1/resolve-highlight-source first so Diruzu can return the source and valid tool suggestions.",
        "POST /v1/visual-context with visual_context=\"auto\" before uncertain, canvas, task-start, failed, or "
        "visually rich steps; include query or target_label when the question is about a specific target so Diruzu "
        "can prefer target_crop.",
        "For visible UI controls, POST /v1/ground-target for the next target only, then POST /v1/act with the "
        "returned targetID or targetMark.",
        "For targetless keyboard, typing, app, URL, or coordinate-bearing canvas steps, POST /v1/workflow-plan with "
        "exactly one step.",
        "When you already have a deterministic mini-sequence, such as Blender modal transform S, Z, type value, "
        "Return, POST /v1/tasks instead of sending multiple steps to /v1/workflow-plan.",
        "Read the compact action response. If unclear, GET /v1/action-history and filter logs by trace_id.",
        "Repeat from observe or visual-context. Never ask Diruzu to plan the whole task.",
    };
    return list;
}

const Texts& normalEndpoints()
{
    static const Texts list{
        "GET /v1/observe",
        "POST /v1/visual-context",
        "POST /v1/resolve-highlight-source",
        "POST /v1/ground-target",
        "POST /v1/act",
        "POST /v1/workflow-plan",
        "POST /v1/tasks",
        "GET /v1/tasks/{task_id}",
        "GET /v1/tasks/{task_id}/events",
        "GET /v1/action-history",
        "GET /v1/skills/active",
    };
    return list;
}

const Texts& debugEndpoints()
{
    static const Texts list{"GET /v1/targets", "GET /v1/screenshots"};
    return list;
}

const Texts& rules()
{
    static const Texts list{
        "One action per request. Wait for completion, pause, failure, or validation before deciding the next action.",
        "Never send multiple steps to /v1/workflow-plan. Use /v1/tasks only for a concrete deterministic "
        "mini-sequence, not for open-ended planning.",
        "Use /v1/visual-context instead of /v1/screenshots in normal loops. Raw screenshots are for explicit "
        "debugging.",
        "Use /v1/ground-target instead of full /v1/targets in normal loops.",
        "Use exact targetID or targetMark once Diruzu returns one.",
        "For Blender/canvas viewport objects, include point_2d or box_2d; bare labels can match outliner/menu/property "
        "text instead of the object.",
        "Do not ask Diruzu to browse the web, choose downloads, inspect licenses, or transform local files. Use the "
        "agent's own tools for those parts, then hand Diruzu the local UI/action step if needed.",
        "For Blender asset import, prefer reliable local file import through Blender scripting/terminal tools when "
        "available; use Diruzu to drive File/Open/Import UI when the user specifically wants visible UI interaction "
        "or scripting is unavailable.",
        "Do not click password, 2FA, payment, consent, or credential-finalization controls automatically.",
        "Keep user-facing narration short and do not claim success until Diruzu returns success or a useful "
        "observation.",
    };
    return list;
}

}  // namespace

json::OrderedJson capabilityDocument()
{
    json::OrderedJson document;
    document["ok"] = true;
    document["tools"] = tools();
    document["single_action"] = true;
    document["local_tasks"] = true;
    document["task_planning"] = false;
    document["task_storage"] = "memory";
    document["trace_metadata"] = "trace_id";
    document["transport"] = "localhost-http";
    return document;
}

json::OrderedJson agentContractSnapshot()
{
    json::OrderedJson snapshot;
    snapshot["ok"] = true;
    snapshot["version"] = "2026-09-19";
    snapshot["baseURL"] = "http://127.0.0.1:19474";
    snapshot["summary"] =
        "Diruzu is the local macOS visual context broker, perception target grounder, pointer/action executor, and "
        "post-action validator. External agents do long-horizon reasoning, web/files/tool orchestration, and asset "
        "handling; Diruzu executes one desktop action at a time.";
    snapshot["canonicalLoop"] = canonicalLoop();
    snapshot["normalEndpoints"] = normalEndpoints();
    snapshot["debugEndpoints"] = debugEndpoints();
    snapshot["rules"] = rules();
    return snapshot;
}

}  // namespace diruzu::harnesscontract
