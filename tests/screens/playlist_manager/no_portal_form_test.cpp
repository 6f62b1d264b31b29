#include "screens/playlist_manager/playlist_service_form.h"

#include <QByteArray>

#include <gtest/gtest.h>

using namespace vk;

namespace {

// Points the portal at `endpoint` ("" for none) while it lives.
class PortalEndpoint {
public:
    explicit PortalEndpoint(const QByteArray &endpoint)
        : m_had(qEnvironmentVariableIsSet("VK_PORTAL_ENDPOINT")), m_old(qgetenv("VK_PORTAL_ENDPOINT"))
    {
        qputenv("VK_PORTAL_ENDPOINT", endpoint);
    }
    ~PortalEndpoint()
    {
        if (m_had)
            qputenv("VK_PORTAL_ENDPOINT", m_old);
        else
            qunsetenv("VK_PORTAL_ENDPOINT");
    }

private:
    bool m_had;
    QByteArray m_old;
};

// A protection code locks a playlist on the portal: without one the form
// does not ask for it, on either tab, at any width.
TEST(NoPortalForm, HasNoProtectionField)
{
    for (const bool portal : {true, false}) {
        const PortalEndpoint endpoint(portal ? QByteArray("http://127.0.0.1:9/api.php") : QByteArray());
        for (const bool xtream : {false, true}) {
            for (const QSizeF canvas : {QSizeF(1280, 720), QSizeF(560, 720)}) {
                SCOPED_TRACE(testing::Message()
                             << "portal " << portal << " xtream " << xtream << " width " << canvas.width());
                EXPECT_EQ(PlaylistServiceForm::visibleFields(xtream).contains(4), portal);
                const PageLayout layout = PlaylistServiceForm::layout({canvas, Qt::LeftToRight, xtream, false});
                EXPECT_EQ(layout.has(QStringLiteral("field.4")), portal);
                EXPECT_EQ(layout.has(QStringLiteral("label.4")), portal);
                EXPECT_TRUE(layout.has(QStringLiteral("field.1")));
                EXPECT_TRUE(layout.has(QStringLiteral("save")));
            }
        }
    }
}

} // namespace
