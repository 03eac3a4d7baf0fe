#pragma once

// The application's About panel: its icon, its name, the version with the
// build ("Version 0.1.0 (7)") and, as credits, the short explanation of the
// two services. One window, made at its first showing and then brought
// forward. Main thread only.

#include "platform/BundleInfo.h"

#include <QWidget>

class QLabel;

namespace diruzu {

class DiruzuAboutPanel final : public QWidget {
    Q_OBJECT

public:
    static inline const QString kWindowTitle = QStringLiteral("About Diruzu");

    explicit DiruzuAboutPanel(const BundleInfo& bundle, QWidget* parent = nullptr);

    QLabel& nameLabel() const { return *m_name; }
    QLabel& versionLabel() const { return *m_version; }
    QLabel& creditsLabel() const { return *m_credits; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void showCredits();

    QLabel* m_name;
    QLabel* m_version;
    QLabel* m_credits;
};

}  // namespace diruzu
