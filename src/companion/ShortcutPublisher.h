#pragma once

// How the shortcut monitors hand their transitions on: a publisher that
// delivers each value to each subscriber a turn later on the main event loop,
// in the order sent, after the tap callback that sent it has returned. A
// subscription delivers only while it is held and not cancelled: a value
// still queued for a cancelled (or dropped) subscription is not delivered,
// and nothing queued is delivered once the publisher is gone.

#include <QObject>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace diruzu {

// A cancellable subscription token; cancelling is idempotent, and dropping
// the token cancels it.
class PublisherSubscription {
public:
    PublisherSubscription() = default;
    explicit PublisherSubscription(std::shared_ptr<bool> active) : m_active(std::move(active)) {}
    ~PublisherSubscription() { cancel(); }
    PublisherSubscription(PublisherSubscription&& other) noexcept = default;
    PublisherSubscription& operator=(PublisherSubscription&& other) noexcept
    {
        if (this != &other) {
            cancel();
            m_active = std::move(other.m_active);
        }
        return *this;
    }
    PublisherSubscription(const PublisherSubscription&) = delete;
    PublisherSubscription& operator=(const PublisherSubscription&) = delete;

    void cancel()
    {
        if (m_active) {
            *m_active = false;
            m_active.reset();
        }
    }
    bool isActive() const { return m_active && *m_active; }

private:
    std::shared_ptr<bool> m_active;
};

// A value without content: the Escape key and the text command chord.
struct ShortcutSignal {
    friend bool operator==(const ShortcutSignal&, const ShortcutSignal&) = default;
};

template <typename Value>
class ShortcutPublisher {
public:
    using Subscriber = std::function<void(const Value&)>;

    ShortcutPublisher() = default;
    ShortcutPublisher(const ShortcutPublisher&) = delete;
    ShortcutPublisher& operator=(const ShortcutPublisher&) = delete;

    [[nodiscard]] PublisherSubscription subscribe(Subscriber subscriber)
    {
        prune();
        auto slot = std::make_shared<Slot>(Slot{std::move(subscriber), std::make_shared<bool>(true)});
        m_slots.push_back(slot);
        return PublisherSubscription(slot->active);
    }

    // Queues the value for every current subscriber.
    void send(const Value& value)
    {
        for (const auto& slot : m_slots) {
            if (!*slot->active) {
                continue;
            }
            // The slot is shared with the queued call, so a subscriber that
            // cancels meanwhile is seen as cancelled when the call runs.
            QMetaObject::invokeMethod(
                &m_context,
                [slot, value] {
                    if (*slot->active) {
                        slot->subscriber(value);
                    }
                },
                Qt::QueuedConnection);
        }
    }

    bool hasSubscribers() const
    {
        for (const auto& slot : m_slots) {
            if (*slot->active) {
                return true;
            }
        }
        return false;
    }

private:
    struct Slot {
        Subscriber subscriber;
        std::shared_ptr<bool> active;
    };

    void prune()
    {
        std::erase_if(m_slots, [](const std::shared_ptr<Slot>& slot) { return !*slot->active; });
    }

    std::vector<std::shared_ptr<Slot>> m_slots;
    // Queued deliveries die with the publisher.
    QObject m_context;
};

}  // namespace diruzu
