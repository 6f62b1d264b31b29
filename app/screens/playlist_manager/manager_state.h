#pragma once

#include "screens/playlist_manager/playlist_manager_request.h"
#include "services/playlist_services.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace vk {

// The page half of the playlist manager: the focused tile, the add/edit
// form (its texts, kind, error and the service it edits) and the hooks the
// page fills in (messages, the code dialog, details, edit, closing the
// page), over the saved services it starts and ends with itself. There is
// no widget here: `changed` asks the page to rebuild, and "still shown"
// means not ended.
//
// Made shared: every pending operation holds the object, so it outlives
// them; end() only makes them stop before their next rebuild or message.
class ManagerState : public QObject, public std::enable_shared_from_this<ManagerState> {
    Q_OBJECT
public:
    using MessageSink = std::function<void(const QString &)>;
    // Asks for a protection code; none when the dialog was dismissed.
    using CodeDialog = std::function<QCoro::Task<std::optional<QString>>()>;
    using EntryHook = std::function<void(const PlaylistServiceEntry &)>;

    // With the home's loaders: every load lands in the home while the manager is open.
    static std::shared_ptr<ManagerState> create(const PlaylistManagerRequest &request);
    ~ManagerState() override;

    PlaylistServices &playlistServices() const { return *m_services; }

    // Starts the services: the identity, the restore, a synchronisation
    // and the repeating timer.
    void start();
    // Ends the services and empties the form.
    void end();
    bool ended() const { return m_services->ended(); }
    void setMessageSink(MessageSink sink) { m_messageSink = std::move(sink); }
    // Asks the page to rebuild, and shows a message, while not ended.
    void rebuild();
    void showMessage(const QString &text);
    // The form is open: the services' timer ticks do nothing.
    void setFormShown(bool shown);
    bool formShown() const { return m_formShown; }

    void setCodeDialog(CodeDialog dialog) { m_codeDialog = std::move(dialog); }
    void setDetailsHook(EntryHook hook) { m_detailsHook = std::move(hook); }
    void setEditHook(EntryHook hook) { m_editHook = std::move(hook); }
    // Closes the manager's page after a Connect.
    void setPageCloser(std::function<void()> close) { m_closePage = std::move(close); }

    // ---- the add/edit form's state ----
    ServiceFormTexts &formTexts() { return m_form; }
    const ServiceFormTexts &formTexts() const { return m_form; }
    bool xtreamForm() const { return m_xtreamForm; }
    void setXtreamForm(bool xtream) { m_xtreamForm = xtream; }
    const std::optional<QString> &formError() const { return m_formError; }
    void setFormError(std::optional<QString> error) { m_formError = std::move(error); }
    const std::optional<QString> &editingServiceId() const { return m_editingServiceId; }
    void setEditingServiceId(std::optional<QString> id) { m_editingServiceId = std::move(id); }
    int focusedTile() const { return m_focusedTile; }
    void setFocusedTile(int tile) { m_focusedTile = tile; }
    // Hides the form and empties its texts: passwords do not linger in the
    // manager once the form is gone (every opening fills all eight anew).
    void closeForm();

    // ---- what the controls start ----
    // Saves the form as it was when pressed; a press while a save or load
    // runs does nothing. A failure becomes the form's error.
    QCoro::Task<void> saveCurrentService();
    QCoro::Task<void> deleteService(PlaylistServiceEntry entry);
    // Connects the service and closes the page.
    QCoro::Task<void> activateService(PlaylistServiceEntry entry);
    // True when the service needs no code or the portal accepted the one typed.
    QCoro::Task<bool> authorizeService(PlaylistServiceEntry entry);
    // "edit", "view", "copy" or "export", after the protection check.
    QCoro::Task<void> requestServiceAccess(PlaylistServiceEntry entry, QString action);

Q_SIGNALS:
    void changed();

private:
    explicit ManagerState(std::shared_ptr<PlaylistServices> services);

    std::shared_ptr<PlaylistServices> m_services;
    MessageSink m_messageSink;
    bool m_formShown = false;
    int m_focusedTile = 0;
    std::optional<QString> m_editingServiceId;
    ServiceFormTexts m_form;
    bool m_xtreamForm = false;
    std::optional<QString> m_formError;
    CodeDialog m_codeDialog;
    EntryHook m_detailsHook;
    EntryHook m_editHook;
    std::function<void()> m_closePage;
};

} // namespace vk
