#pragma once

// The pasteboard of the virtual desktop: what apps (and the user) copied.

#include "platform/Pasteboard.h"
#include "platform/virtual/VirtualDesktopModel.h"

namespace diruzu::platform::virtualdesktop {

class VirtualPasteboard final : public Pasteboard {
public:
    explicit VirtualPasteboard(VirtualDesktopModel& model) : m_model(model) {}

    std::int64_t changeCount() override;
    std::vector<PasteboardItem> items() override;
    std::optional<QString> string(const QString& type = pasteboardtype::string) override;
    std::optional<QByteArray> data(const QString& type) override;
    std::int64_t clearContents() override;
    bool setString(const QString& text, const QString& type = pasteboardtype::string) override;
    bool setData(const QByteArray& data, const QString& type) override;
    bool writeItems(const std::vector<PasteboardItem>& items) override;

private:
    VirtualDesktopModel& m_model;
};

}  // namespace diruzu::platform::virtualdesktop
