#pragma once

#include "screens/playlist_manager/manager_state.h"
#include "screens/playlist_manager/playlist_service_form.h"
#include "ui/kestrova_page.h"
#include "ui/page_navigator.h"
#include "ui/transient_message.h"

#include <QPainter>

#include <memory>

namespace vktest {

// Shows the add/edit form the way the manager's page does while the form
// is shown, and nothing else (a Connect closes it as the manager's page): the form's tests run it in the real app root.
class FormHostPage : public vk::KestrovaPage {
public:
    explicit FormHostPage(std::shared_ptr<vk::ManagerState> s)
        : state(std::move(s)), form(new vk::PlaylistServiceForm(state, this)), message(this)
    {
        state->setMessageSink([this](const QString &text) { message.show(text); });
        connect(&message, &vk::TransientMessage::changed, this, [this] { update(); });
        // As the manager does after a Connect: its page leaves the stack.
        state->setPageCloser([this] {
            if (vk::PageNavigator *navigator = vk::PageNavigator::of(this))
                navigator->remove(this);
        });
    }
    ~FormHostPage() override { state->end(); }

    std::shared_ptr<vk::ManagerState> state;
    vk::PlaylistServiceForm *form;
    vk::TransientMessage message;

protected:
    vk::PageLayout layoutPage(const vk::PageLayoutInput &input) const override
    {
        return state->formShown() ? form->layoutFor(input) : vk::PageLayout();
    }
    void paintPage(QPainter &painter, const vk::PageLayout &layout) override
    {
        if (state->formShown())
            form->paint(painter, layout);
        message.paint(painter, layoutInput().size);
    }
    bool handleKey(QKeyEvent *event) override { return state->formShown() && form->handleKey(event); }
    void handleTap(const QString &name, QPointF) override
    {
        if (state->formShown())
            form->handleTap(name);
    }
    void handleHover(const QString &name, QPointF point) override
    {
        if (state->formShown())
            form->handleHover(name, point);
    }
    void placeChildren(const vk::CanvasMapper &mapper, const vk::PageLayout &layout) override
    {
        form->placeChildren(mapper, layout);
    }
};

} // namespace vktest
