#include "ui/parental_pin_request.h"

#include "prefs/app_language.h"
#include "prefs/app_parental_controls.h"
#include "ui/pin_dialogs.h"

#include <QPointer>
#include <QWidget>

namespace vk {

QCoro::Task<bool> ParentalPinRequest::requestPin(QWidget *context)
{
    const QPointer<QWidget> asker(context);
    auto applies = AppParentalControls::pinRequestApplies();
    const bool ask = co_await std::move(applies);
    if (!asker || !ask)
        co_return false;

    auto dialog = PinEntryDialog::open(asker, QStringLiteral("Enter 4-Digit PIN"), &AppParentalControls::pinMatches);
    const std::optional<QString> result = co_await std::move(dialog);
    co_return result.has_value() && AppParentalControls::pinMatches(*result);
}

QCoro::Task<void> ParentalPinRequest::showPinSaved(QWidget *context)
{
    if (context)
        PinSetupDialog::showConfirmation(context, AppLanguage::translate(QStringLiteral("PIN saved")));
    co_return;
}

} // namespace vk
