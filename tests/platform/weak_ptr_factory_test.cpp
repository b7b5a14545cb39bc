#include "kit/platform/weak_ptr_factory.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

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

} // namespace
} // namespace rede
