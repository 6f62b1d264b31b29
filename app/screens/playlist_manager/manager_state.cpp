/*
 * Wraps one PlaylistServices object and keeps the page-side state of the manager: the constructor
 * links the services' signals to rebuilds, messages and focus changes, and start() and end() pass
 * straight through to the services. Each coroutine first takes shared_from_this(), so the object
 * outlives its awaits. After every await it checks ended() before it touches the form or calls a
 * hook. A save that succeeds needs no code here: the serviceSaved signal reaches closeForm().
 */
#include "screens/playlist_manager/manager_state.h"

#include <algorithm>

namespace vk {

std::shared_ptr<ManagerState> ManagerState::create(const PlaylistManagerRequest &request)
{
    // The constructor is private, so std::make_shared cannot reach it and the object is built with
    // new.
    return std::shared_ptr<ManagerState>(new ManagerState(PlaylistServices::create(
        request.playlistUrl, request.credentials, request.onLoadPlaylist, request.onApplyPlaylist)));
}

ManagerState::ManagerState(std::shared_ptr<PlaylistServices> services) : m_services(std::move(services))
{
    PlaylistServices *s = m_services.get();
    connect(s, &PlaylistServices::changed, this, &ManagerState::rebuild);
    connect(s, &PlaylistServices::message, this, &ManagerState::showMessage);
    // The active service is focused once the list is known.
    connect(s, &PlaylistServices::restored, this, [this] {
        const QList<PlaylistServiceEntry> &list = m_services->services();
        const std::optional<QString> &active = m_services->activeServiceId();
        // With no active id, or an id missing from the list, focus stays on tile 0.
        m_focusedTile = 0;
        for (qsizetype i = 0; active && i < list.size(); ++i) {
            if (list[i].id == *active) {
                m_focusedTile = int(i);
                break;
            }
        }
    });
    // The saved service comes first in the list.
    connect(s, &PlaylistServices::serviceStored, this, [this] {
        m_focusedTile = 0;
        // Clearing the edited id makes the next save from the form add a service instead of
        // overwriting this one.
        m_editingServiceId.reset();
    });
    connect(s, &PlaylistServices::serviceSaved, this, &ManagerState::closeForm);
    connect(s, &PlaylistServices::serviceRemoved, this,
            [this] { m_focusedTile = std::clamp(m_focusedTile, 0, int(m_services->services().size())); });
}

ManagerState::~ManagerState() = default;

void ManagerState::start()
{
    m_services->start();
}

void ManagerState::end()
{
    m_services->end();
    m_form = {};
}

void ManagerState::rebuild()
{
    // After end(), changes from services still finishing no longer reach the page.
    if (!ended())
        Q_EMIT changed();
}

void ManagerState::showMessage(const QString &text)
{
    if (!ended() && m_messageSink)
        m_messageSink(text);
}

void ManagerState::setFormShown(bool shown)
{
    m_formShown = shown;
    // Sync ticks are paused for as long as the form is open.
    m_services->setSyncPaused(shown);
}

void ManagerState::closeForm()
{
    setFormShown(false);
    m_formError.reset();
    m_editingServiceId.reset();
    m_form = {};
    rebuild();
}

QCoro::Task<void> ManagerState::saveCurrentService()
{
    // The strong self-reference keeps the object alive until the coroutine finishes, even if the
    // page drops it meanwhile.
    auto self = shared_from_this();
    if (m_services->isSaving())
        co_return;
    // The form may close and open on another service while the test-load
    // runs: the save works on what was there when it was pressed.
    const ServiceFormTexts form = m_form;
    const bool xtream = m_xtreamForm;
    const std::optional<QString> editingId = m_editingServiceId;
    // A validation failure stores the error and rebuilds, and no save is started.
    if (std::optional<QString> invalid = PlaylistServices::validationError(form)) {
        m_formError = std::move(invalid);
        rebuild();
        co_return;
    }
    m_formError.reset();
    auto saving = m_services->saveService(form, xtream, editingId);
    const PlaylistServices::SaveResult result = co_await std::move(saving);
    // Only errors are handled here. After end() they are dropped, because the form is already
    // gone.
    if (result.error && !ended()) {
        m_formError = result.error;
        rebuild();
    }
}

QCoro::Task<void> ManagerState::deleteService(PlaylistServiceEntry entry)
{
    auto self = shared_from_this();
    auto deleting = m_services->deleteService(std::move(entry));
    co_await std::move(deleting);
}

QCoro::Task<void> ManagerState::activateService(PlaylistServiceEntry entry)
{
    auto self = shared_from_this();
    auto connecting = m_services->activateService(std::move(entry));
    const bool connected = co_await std::move(connecting);
    // The page closes only when the connect succeeded and the page is still shown.
    if (connected && !ended() && m_closePage)
        m_closePage();
}

QCoro::Task<bool> ManagerState::authorizeService(PlaylistServiceEntry entry)
{
    auto self = shared_from_this();
    auto checking = m_services->protectionCheck(entry);
    const PlaylistServices::Access access = co_await std::move(checking);
    // Every result other than needsCode decides at once: allowed gives true, anything else gives
    // false.
    if (access != PlaylistServices::Access::needsCode)
        co_return access == PlaylistServices::Access::allowed;
    if (!m_codeDialog)
        co_return false;
    // Asked every time: an accepted code only opens the next save.
    auto asking = m_codeDialog();
    const std::optional<QString> code = co_await std::move(asking);
    // A dismissed dialog, or an end while the dialog was open, counts as refused, and the code is
    // never sent.
    if (!code || ended())
        co_return false;
    auto verifying = m_services->verifyCode(std::move(entry), *code);
    co_return co_await std::move(verifying);
}

QCoro::Task<void> ManagerState::requestServiceAccess(PlaylistServiceEntry entry, QString action)
{
    auto self = shared_from_this();
    auto checking = authorizeService(entry);
    const bool allowed = co_await std::move(checking);
    if (!allowed || ended())
        co_return;
    // Dispatch on the action text. Any other text passes the check but does nothing, and "export"
    // differs from "copy" only in the flag given to copyService.
    if (action == QLatin1String("edit")) {
        if (m_editHook)
            m_editHook(entry);
    } else if (action == QLatin1String("view")) {
        if (m_detailsHook)
            m_detailsHook(entry);
    } else if (action == QLatin1String("copy") || action == QLatin1String("export")) {
        auto copying = m_services->copyService(entry, action == QLatin1String("export"));
        co_await std::move(copying);
    }
}

} // namespace vk
