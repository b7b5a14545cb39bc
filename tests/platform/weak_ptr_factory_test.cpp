#include "kit/platform/weak_ptr_factory.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

namespace rede {
namespace {

struct Counter {
    int calls = 0;
    WeakPtrFactory<Counter> weak{this};

    std::function<void()> callback() {
        return [self = weak.weak()] {
            if (Counter* counter = self.get()) ++counter->calls;
        };
    }
};

TEST(WeakPtrFactory, CallbacksFindNothingOnceTheOwnerIsGoneOrInvalidated) {
    auto counter = std::make_unique<Counter>();
    const std::function<void()> early = counter->callback();
    const std::function<void()> copy = early;
    early();
    copy();
    EXPECT_EQ(counter->calls, 2);

    counter->weak.invalidate();
    early();
    EXPECT_EQ(counter->calls, 2);
    const std::function<void()> late = counter->callback(); // handed out after: alive
    late();
    EXPECT_EQ(counter->calls, 3);

    counter.reset();
    late(); // would touch freed memory (ASan) if it reached the owner
    EXPECT_FALSE(WeakPtr<Counter>());
}

#ifdef REDE_SEQUENCE_CHECKED
// Made anywhere, used on one sequence: the first use binds it, and the
// owner's invalidation must come from there too, or it could race a use.
TEST(WeakPtrFactoryDeathTest, ReferencesAreUsedOnTheSequenceOfTheirFirstUse) {
    Counter counter;
    WeakPtr<Counter> made;
    std::thread([&] { made = counter.weak.weak(); }).join();
    EXPECT_TRUE(made.get());
    EXPECT_DEATH(std::thread([&] { (void)made.get(); }).join(), "called off its sequence");
    EXPECT_DEATH(std::thread([&] { counter.weak.invalidate(); }).join(), "called off its sequence");
    counter.weak.invalidate(); // here, where it was used
    EXPECT_FALSE(made.get());
}
#endif

} // namespace
} // namespace rede
