#include "base/observable.h"

#include <gtest/gtest.h>

using namespace vk;

TEST(Observable, NotifiesOnChangeUntilItsOwnerIsGone)
{
    Observable<QString> city(QStringLiteral("Valencia"));
    int calls = 0;
    QString seen;
    {
        QObject owner;
        city.subscribe(&owner, [&](const QString &v) {
            ++calls;
            seen = v;
        });
        city.set("Valencia"); // unchanged: no call
        city.set("Madrid");
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(seen, "Madrid");
    }
    city.set("Lyon");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(city.get(), "Lyon");
}
