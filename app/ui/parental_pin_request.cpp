/*
 * Asks the user for the parental PIN on behalf of the parental-controls model. requestPin first
 * asks the model whether a request applies, then opens a PinEntryDialog over the screen's window
 * that checks typed PINs against the stored one. admitCategory sends adult category names through
 * the same request and lets every other name pass; showPinSaved shows the brief confirmation.
 */
#include "ui/parental_pin_request.h"

#include "base/dev_log.h"
#include "base/errors.h"
#include "prefs/app_language.h"
#include "prefs/app_parental_controls.h"
#include "ui/pin_dialogs.h"

#include <QPointer>
#include <QWidget>

namespace vk {

QCoro::Task<bool> ParentalPinRequest::requestPin(QWidget *context)
{
    // The QPointer becomes null when the screen is deleted during an await, so no dialog opens
    // over a screen that has gone.
    const QPointer<QWidget> asker(context);
    auto applies = AppParentalControls::pinRequestApplies();
    const bool ask = co_await std::move(applies);
    if (!asker || !ask)
        co_return false;

    auto dialog = PinEntryDialog::open(asker, QStringLiteral("Enter 4-Digit PIN"), &AppParentalControls::pinMatches);
    const std::optional<QString> result = co_await std::move(dialog);
    // A cancelled dialog gives no value and answers false; the returned PIN is matched once more
    // before true is given.
    co_return result.has_value() && AppParentalControls::pinMatches(*result);
}

QCoro::Task<bool> ParentalPinRequest::admitCategory(QWidget *page, QString name)
{
    if (!AppParentalControls::isAdultCategory(name))
        co_return true;
    const QPointer<QWidget> asker(page);
    bool required = false;
    bool failed = false;
    QString failure;
    try {
        auto asking = AppParentalControls::requiresPinForCategory(name);
        required = co_await std::move(asking);
    } catch (const std::exception &error) {
        failed = true;
        failure = errorKind(error);
    }
    // A failed check refuses the row and logs only the kind of error.
    if (failed) {
        devLog(QStringLiteral("Category PIN check failed: ") + failure);
        co_return false;
    }
    if (!required)
        co_return true;
    // The screen can go while the store is read; then the row is refused without a dialog.
    if (!asker)
        co_return false;
    auto pin = requestPin(asker);
    co_return co_await std::move(pin);
}

QCoro::Task<void> ParentalPinRequest::showPinSaved(QWidget *context)
{
    if (context)
        PinSetupDialog::showConfirmation(context, AppLanguage::translate(QStringLiteral("PIN saved")));
    co_return;
}

} // namespace vk
