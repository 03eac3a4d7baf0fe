#pragma once

// The accessibility API of the virtual desktop: element references and their
// attributes, actions, parameterised attributes, hit testing, messaging
// timeouts (a slow app fails with "cannot complete") and observers.

#include "platform/AccessibilityService.h"
#include "platform/virtual/VirtualDesktopModel.h"

namespace diruzu::platform::virtualdesktop {

class VirtualAccessibilityService final : public AccessibilityService {
public:
    explicit VirtualAccessibilityService(VirtualDesktopModel& model) : m_model(model) {}

    bool isProcessTrusted() override;
    bool isProcessTrustedWithPrompt(bool prompt) override;
    AXElement systemWideElement() override;
    AXElement applicationElement(ProcessId pid) override;
    AXError setMessagingTimeout(const AXElement& element, double timeoutSeconds) override;
    AXResult<AXValue> copyAttributeValue(const AXElement& element, const QString& attribute) override;
    AXResult<AXValueList> copyMultipleAttributeValues(const AXElement& element, const QStringList& attributes,
                                                      AXCopyMultipleOptions options) override;
    AXResult<std::int64_t> attributeValueCount(const AXElement& element, const QString& attribute) override;
    AXResult<QStringList> copyAttributeNames(const AXElement& element) override;
    AXResult<bool> isAttributeSettable(const AXElement& element, const QString& attribute) override;
    AXError setAttributeValue(const AXElement& element, const QString& attribute, const AXValue& value) override;
    AXResult<QStringList> copyParameterizedAttributeNames(const AXElement& element) override;
    AXResult<AXValue> copyParameterizedAttributeValue(const AXElement& element, const QString& attribute,
                                                      const AXValue& parameter) override;
    AXResult<QStringList> copyActionNames(const AXElement& element) override;
    AXError performAction(const AXElement& element, const QString& action) override;
    AXResult<AXElement> copyElementAtPosition(const AXElement& applicationOrSystemWide, Point pointTopLeft) override;
    AXResult<ProcessId> pid(const AXElement& element) override;
    AXResult<std::shared_ptr<AXObserver>> createObserver(ProcessId pid, AXObserver::Callback callback) override;

    AXResult<WindowId> windowNumber(const AXElement& element) override;

private:
    VirtualDesktopModel& m_model;
};

}  // namespace diruzu::platform::virtualdesktop
