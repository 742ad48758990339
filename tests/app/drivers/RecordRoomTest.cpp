#include <gtest/gtest.h>

#include <chrono>

#include "BoundLog.h"
#include "CategoryLog.h"
#include "RecordRoom.h"

namespace {

using namespace std::chrono_literals;
using Place = RecordRoom::Place;

QString name(int i) {
    return QStringLiteral("storm-%1").arg(i);
}

TEST(BoundLog, OneLinePerWindowSayingHowManyWereLeftOutSinceTheLast) {
    std::chrono::steady_clock::time_point now{};
    BoundLog log(QStringLiteral("device records"), 4096, 10s, [&now] { return now; });
    EXPECT_EQ(log.leftOut(), QStringLiteral("device records: bound of 4096 reached, 1 left out"));
    for (int i = 0; i < 1499; ++i) {
        now += 1ms;
        EXPECT_TRUE(log.leftOut().isNull());
    }
    EXPECT_TRUE(log.leftOut(500).isNull());
    now += 10s;
    EXPECT_EQ(log.leftOut(),
              QStringLiteral("device records: bound of 4096 reached, 2000 left out"));
    EXPECT_TRUE(log.leftOut(0).isNull());
    EXPECT_EQ(log.total(), 2001u);
}

// A room of 4 records on a clock that stands still: one log line in all.
class RecordRoomTest : public ::testing::Test {
protected:
    // Offers a name as a controller does: a new record or a reused one; false when left out.
    bool offer(const QString& offered) {
        const RecordRoom::Admission admission = room.arrive(offered, records);
        switch (admission.place) {
            case Place::New:
                ++records;
                return true;
            case Place::Reuse:
                reused.append(admission.reused);
                return true;
            case Place::LeftOut:
                break;
        }
        return false;
    }

    CategoryLog log{"zeb.bounds"};
    const QStringList& lines = CategoryLog::lines();
    std::chrono::steady_clock::time_point now{};
    RecordRoom room{QStringLiteral("device records"), 4, 10s, [this] { return now; }};
    int records = 0;
    QStringList reused;
};

TEST_F(RecordRoomTest, AFloodBeyondTheBoundIsLeftOutWithOneLineAndReachedRecordsDoNotCount) {
    ASSERT_TRUE(offer(QStringLiteral("amp-a")));
    ASSERT_TRUE(offer(QStringLiteral("amp-b")));
    EXPECT_TRUE(room.reached(QStringLiteral("amp-a"), records).isNull());
    EXPECT_TRUE(room.reached(QStringLiteral("amp-b"), records).isNull());
    int taken = 0;
    for (int i = 0; i < 1000; ++i) {
        taken += offer(name(i));
    }
    EXPECT_EQ(taken, 4);
    EXPECT_EQ(records, 6);
    EXPECT_EQ(lines, QStringList{QStringLiteral("device records: bound of 4 reached, 1 left out")});
    // At most as many names wait as the bound holds: the ones waiting longest are forgotten.
    EXPECT_EQ(room.waiting(), 4);
}

TEST_F(RecordRoomTest, ANameGoneAndNeverReachedGivesItsRecordToTheNextName) {
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(offer(name(i)));
    }
    ASSERT_TRUE(room.reached(name(0), records).isNull());
    // A reached record is not given away when its device goes; an unreached one is.
    EXPECT_TRUE(room.gone(name(0), true).isNull());
    EXPECT_TRUE(room.gone(name(1), true).isNull());
    EXPECT_TRUE(room.gone(name(2), true).isNull());
    room.revived(name(2));  // back again: its record is its own
    EXPECT_TRUE(offer(name(10)));
    EXPECT_TRUE(offer(name(11)));  // room left by the reached one
    EXPECT_FALSE(offer(name(12)));
    EXPECT_EQ(reused, QStringList{name(1)});
    EXPECT_EQ(records, 5);
}

TEST_F(RecordRoomTest, WaitingNamesAreTakenInTurnWhenRoomFrees) {
    for (int i = 0; i < 7; ++i) {
        offer(name(i));
    }
    ASSERT_EQ(room.waiting(), 3);
    // A waiting name reported gone stops waiting; a name without a record frees nothing.
    EXPECT_TRUE(room.gone(name(4), false).isNull());
    EXPECT_EQ(room.waiting(), 2);
    // A record whose device goes unreached goes to the first name waiting ...
    EXPECT_EQ(room.gone(name(0), true), name(5));
    // ... and a record whose device is reached makes room for the next.
    EXPECT_EQ(room.reached(name(1), records), name(6));
    ++records;
    EXPECT_EQ(room.waiting(), 0);
    EXPECT_TRUE(room.reached(name(2), records).isNull());
    // Without admission (an update run) the device is reached all the same.
    offer(name(20));
    offer(name(21));
    EXPECT_TRUE(room.reached(name(3), records, false).isNull());
    EXPECT_TRUE(room.isReached(name(3)));
    EXPECT_EQ(room.waiting(), 1);
    room.clear();
    EXPECT_EQ(room.waiting(), 0);
    EXPECT_FALSE(room.isReached(name(3)));
}

}  // namespace
