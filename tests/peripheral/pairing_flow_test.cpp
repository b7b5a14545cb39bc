#include "peripheral_fixture.hpp"

#include <gtest/gtest.h>

namespace rede {
namespace {

using test::PeripheralFixture;

TEST(PairingFlow, QRPairingStoresThePhoneAndOpensASession) {
    PeripheralFixture f;
    f.start();
    f.source->set({test::task("codex:00000001", "running", f.clock.now())});
    f.powerOn();
    EXPECT_EQ(f.mac->status(), "等待 iPhone 连接");
    auto& phone = f.connect("A");
    f.pairByQR(phone);
    EXPECT_TRUE(f.mac->sessionActive());
    EXPECT_EQ(f.mac->status(), "iPhone · 推送中");
    ASSERT_EQ(f.mac->peers().size(), 1u);
    EXPECT_EQ(f.mac->peers()[0].name, "Phone A");
    EXPECT_EQ(f.mac->peers()[0].publicKey, phone.publicKey());
    EXPECT_EQ(phone.macName(), "Ada's Mac");
    ASSERT_EQ(phone.store().tasks().size(), 1u);
    EXPECT_TRUE(phone.storeErrors().empty());
}

} // namespace
} // namespace rede
