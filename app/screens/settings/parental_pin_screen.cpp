#include "screens/settings/parental_pin_screen.h"

#include "base/dev_log.h"
#include "base/errors.h"
#include "base/secure_store.h"
#include "prefs/app_language.h"
#include "prefs/app_parental_controls.h"
#include "ui/parental_pin_request.h"
#include "ui/pin_dialogs.h"
#include "ui/window_services.h"

namespace vk {

namespace {

// The asking screen's answer to "may the lock be weakened now?". An
// unreadable PIN is never "no PIN": nothing can be checked, so it refuses
// without a dialog.
QCoro::Task<bool> pinGranted(QWidget *page)
{
    if (!AppParentalControls::lockInForce())
        co_return true;
    if (AppParentalControls::pinUnreadable())
        co_return false;
    auto request = ParentalPinRequest::requestPin(page);
    const bool granted = co_await std::move(request);
    co_return granted;
}

} // namespace

ParentalPinScreen::ParentalPinScreen(QWidget *parent) : SettingsListPage(QStringLiteral("Parental PIN"), parent)
{
    AppParentalControls::pinProtection.subscribe(this, std::function<void()>([this] { relayout(); }));
    AppParentalControls::blockAdultContent.subscribe(this, std::function<void()>([this] { relayout(); }));
}

std::vector<SettingsListPage::Row> ParentalPinScreen::rows() const
{
    return {
        {QStringLiteral("PIN"), RowKind::toggle, QStringLiteral("PIN Protection"),
         AppParentalControls::pinProtection.get()},
        {QStringLiteral("PIN"), RowKind::action, QStringLiteral("4-Digit Security PIN"), false},
        {QStringLiteral("CONTENT"), RowKind::toggle, QStringLiteral("Block Adult Content"),
         AppParentalControls::blockAdultContent.get()},
    };
}

bool ParentalPinScreen::shown(const QPointer<ParentalPinScreen> &page)
{
    return page && page->onStack();
}

void ParentalPinScreen::activate(int row)
{
    // A second activation while one runs (a second setup among them) does nothing.
    if (m_busy || row < 0 || row > lastRow)
        return;
    m_busy = true;
    run(QPointer<ParentalPinScreen>(this), row);
}

QCoro::Task<void> ParentalPinScreen::run(QPointer<ParentalPinScreen> page, int row)
{
    try {
        // The model shows defaults until its stores answer: decide on fresh values only.
        auto reading = AppParentalControls::initialize();
        co_await std::move(reading);
        if (shown(page)) {
            if (row == 0) {
                auto changing = setProtection(page, !AppParentalControls::pinProtection.get());
                co_await std::move(changing);
            } else if (row == 1) {
                auto setting = openPinSetup(page);
                co_await std::move(setting);
            } else {
                auto changing = setAdultContent(page, !AppParentalControls::blockAdultContent.get());
                co_await std::move(changing);
            }
        }
    } catch (const std::exception &error) {
        // The kind only: nothing of the PIN reaches the log.
        devLog(QStringLiteral("Parental PIN change failed: ") + errorKind(error));
    }
    if (page)
        page->m_busy = false;
}

QCoro::Task<void> ParentalPinScreen::setProtection(QPointer<ParentalPinScreen> page, bool on)
{
    if (on) {
        // With a PIN that cannot be read one may well be stored: no setup.
        if (!AppParentalControls::cachedPin() && !AppParentalControls::pinUnreadable()) {
            auto setup = openPinSetup(page);
            const std::optional<QString> pin = co_await std::move(setup);
            if (!pin || !shown(page))
                co_return;
        }
    } else {
        auto asking = pinGranted(page);
        const bool granted = co_await std::move(asking);
        if (!granted || !shown(page))
            co_return;
    }
    auto writing = AppParentalControls::setPinProtection(on);
    co_await std::move(writing);
}

QCoro::Task<std::optional<QString>> ParentalPinScreen::openPinSetup(QPointer<ParentalPinScreen> page)
{
    auto asking = pinGranted(page);
    const bool granted = co_await std::move(asking);
    if (!granted || !shown(page))
        co_return std::nullopt;

    auto dialog = PinSetupDialog::open(page);
    const std::optional<QString> pin = co_await std::move(dialog);
    if (!pin)
        co_return std::nullopt;
    // Saved even when the page has closed meanwhile: the PIN was confirmed.
    // A keyring that refuses it is told; protection then stays as it was.
    try {
        auto saving = AppParentalControls::savePin(*pin);
        co_await std::move(saving);
    } catch (const StorageError &error) {
        if (WindowServices *services = page ? WindowServices::of(page) : nullptr) {
            services->showWindowMessage(AppLanguage::translate(
                SecureStoreUnavailable::is(error)
                    ? QStringLiteral("The PIN could not be saved: the system keyring is not available.")
                    : QStringLiteral("The PIN could not be saved.")));
        }
        throw;
    }
    if (shown(page)) {
        auto confirming = ParentalPinRequest::showPinSaved(page);
        co_await std::move(confirming);
    }
    co_return pin;
}

QCoro::Task<void> ParentalPinScreen::setAdultContent(QPointer<ParentalPinScreen> page, bool on)
{
    // Turning blocking off lets adult lists through: it asks like the others.
    if (!on) {
        auto asking = pinGranted(page);
        const bool granted = co_await std::move(asking);
        if (!granted || !shown(page))
            co_return;
    }
    auto writing = AppParentalControls::setBlockAdultContent(on);
    co_await std::move(writing);
}

} // namespace vk
