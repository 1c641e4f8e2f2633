/*
 * Checks the order, capacity, waiting and payload ownership of the message queue. A message goes
 * in through post and comes out through get, and its payload belongs to it until takePayload hands
 * the object to the caller. A closed or full queue refuses a message, whose payload is then freed
 * without the poster's help.
 */
#include <gtest/gtest.h>

#include <thread>

#include "oslayer/ui/message_queue.h"

using namespace std::chrono_literals;
using os::ui::Message;
using os::ui::MessageQueue;

namespace {

// Counts how many instances are alive, so that tests see who freed a payload.
struct Tracked {
    explicit Tracked(int v) : value(v) { ++alive; }
    ~Tracked() { --alive; }
    int value;
    // Shared by the whole test program, so a test that checks the count sets it to zero first.
    static inline int alive = 0;
};

Message trackedMessage(int value) {
    Message m;
    m.id = os::ui::UiErrorMessage;
    m.wParam = os::ui::kErrorRecordTag;
    // The payload type is part of the wrapper, which lets takePayload refuse a request for another
    // type.
    m.payload = std::make_unique<os::ui::OwnedPayload<Tracked>>(std::make_unique<Tracked>(value));
    return m;
}

TEST(MessageQueue, MessageNumbersAndTag) {
    EXPECT_EQ(os::ui::UiCommandMessage, 0x8040u);
    EXPECT_EQ(os::ui::UiErrorMessage, 0x8041u);
    EXPECT_EQ(os::ui::kErrorRecordTag, 0x5A524645u);  // 'Z' 'R' 'F' 'E', first in the high byte
}

TEST(MessageQueue, DeliversInPostOrderAndPeekLeavesTheMessage) {
    MessageQueue q;
    EXPECT_FALSE(q.peek());
    ASSERT_TRUE(q.post({os::ui::UiCommandMessage, 30, 7, nullptr}));
    ASSERT_TRUE(q.post(trackedMessage(5)));
    const auto head = q.peek();
    ASSERT_TRUE(head);
    EXPECT_EQ(head->id, os::ui::UiCommandMessage);
    EXPECT_EQ(head->wParam, 30u);
    EXPECT_EQ(head->lParam, 7);
    // Still two: peek described the first message without removing it.
    EXPECT_EQ(q.size(), 2u);

    auto first = q.get();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->wParam, 30u);
    auto second = q.get();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->id, os::ui::UiErrorMessage);
    auto record = os::ui::takePayload<Tracked>(*second);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->value, 5);
    EXPECT_FALSE(q.get());
}

TEST(MessageQueue, RefusedAndDroppedMessagesFreeTheirPayload) {
    Tracked::alive = 0;
    // The capacity comes first; false makes the queue start closed.
    MessageQueue closed(10, false);
    EXPECT_FALSE(closed.post(trackedMessage(1)));
    EXPECT_EQ(Tracked::alive, 0);

    MessageQueue full(1);
    EXPECT_TRUE(full.post(trackedMessage(1)));
    EXPECT_FALSE(full.post(trackedMessage(2)));
    EXPECT_EQ(Tracked::alive, 1);
    // Closing also drops the waiting messages, so the count falls from 1 to 0. After reopening,
    // the single place is free again.
    full.close();
    EXPECT_EQ(Tracked::alive, 0);
    EXPECT_FALSE(full.post(trackedMessage(3)));
    full.open();
    EXPECT_TRUE(full.post(trackedMessage(4)));
    EXPECT_EQ(Tracked::alive, 1);
}

TEST(MessageQueue, TakePayloadOfAnotherTypeGivesNull) {
    Message m = trackedMessage(1);
    // The wrong type gives null and leaves the payload in the message, so the next line can still
    // take it.
    EXPECT_FALSE(os::ui::takePayload<int>(m));
    EXPECT_TRUE(os::ui::takePayload<Tracked>(m));
}

TEST(MessageQueue, GetWaitsForAPostFromAnotherThread) {
    MessageQueue q;
    // The post may come before or after get starts to wait; both orders must deliver.
    std::thread poster([&] { q.post({os::ui::UiCommandMessage, 1, 2, nullptr}); });
    // Bounded: the post arrives long before the limit, or the test fails instead of hanging.
    auto m = q.get(10s);
    // Joined before the assertion: a failed ASSERT_TRUE returns, and destroying a thread that is
    // still joinable ends the program.
    poster.join();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->lParam, 2);
}

TEST(MessageQueue, MainPanelQueueRefusesPostsUntilOpened) {
    auto& q = os::ui::mainPanelQueue();
    EXPECT_FALSE(q.post({os::ui::UiCommandMessage, 1, 0, nullptr}));
    q.open();
    EXPECT_TRUE(q.post({os::ui::UiCommandMessage, 1, 0, nullptr}));
    // The queue is shared by the process, so the test leaves it closed, as it found it.
    q.close();
}

}  // namespace
