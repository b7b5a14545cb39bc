// Time texts against ICU's zh_CN formatter with the same patterns. Our side
// reads the zone through glibc (TZ below), ICU through its own zone data.
#include "kit/presentation/local_date_format.hpp"
#include "kit/presentation/task_list_presentation.hpp"
#include "kit/presentation/task_presentation.hpp"
#include "support/task_builder.hpp"

#include <gtest/gtest.h>
#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>

namespace rede {
namespace {

using testing::makeTask;

// Points the process zone at `name` for one test. Tests run on one thread.
class ScopedProcessZone {
public:
    explicit ScopedProcessZone(const char* name) {
        // The old value is copied into a string before setenv, which may invalidate the pointer
        // getenv returned.
        if (const char* old = std::getenv("TZ")) {
            previous_ = old;
        }
        setenv("TZ", name, 1);
        // localtime_r need not reread TZ by itself, so tzset has to follow each change of the
        // variable.
        tzset();
    }
    ~ScopedProcessZone() {
        // An unset TZ and an empty one mean different zones to glibc, hence the optional and the
        // unsetenv branch.
        if (previous_) {
            setenv("TZ", previous_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    // A copy would restore the zone a second time, possibly in the middle of another test.
    ScopedProcessZone(const ScopedProcessZone&) = delete;
    ScopedProcessZone& operator=(const ScopedProcessZone&) = delete;

private:
    std::optional<std::string> previous_;
};

// Recomputes the expected texts with ICU alone. It takes its zone by name and not from TZ, so an
// error in the process zone can't shift both sides alike.
class IcuOracle {
public:
    explicit IcuOracle(const char* zone) : zone_(icu::TimeZone::createTimeZone(zone)) {
        // ICU calls do nothing when handed a failed status, so it must start as U_ZERO_ERROR.
        UErrorCode status = U_ZERO_ERROR;
        calendar_ = std::make_unique<icu::GregorianCalendar>(*zone_, icu::Locale("zh_CN"), status);
        EXPECT_TRUE(U_SUCCESS(status));
    }

    std::string format(double unixSeconds, const char* pattern) const {
        UErrorCode status = U_ZERO_ERROR;
        icu::SimpleDateFormat formatter(icu::UnicodeString::fromUTF8(pattern), icu::Locale("zh_CN"), status);
        EXPECT_TRUE(U_SUCCESS(status));
        formatter.setTimeZone(*zone_);
        icu::UnicodeString out;
        // ICU dates count milliseconds, the tests count seconds.
        formatter.format(unixSeconds * 1000.0, out);
        std::string utf8;
        return out.toUTF8String(utf8);
    }

    // (era-extended year, day of year) on the zone's calendar.
    std::pair<int, int> yearAndDay(double unixSeconds) const {
        UErrorCode status = U_ZERO_ERROR;
        // Moves the shared calendar even though the method is const, since the pointer's constness
        // doesn't reach the object. Each call sets the time first, so nothing carries over between
        // calls.
        calendar_->setTime(unixSeconds * 1000.0, status);
        const int year = calendar_->get(UCAL_EXTENDED_YEAR, status);
        const int day = calendar_->get(UCAL_DAY_OF_YEAR, status);
        EXPECT_TRUE(U_SUCCESS(status));
        return {year, day};
    }

    // Same local day gives the clock time, same year gives month and day, anything else the full
    // date. The order of the two instants plays no part, so a reference later than now follows the
    // same rules.
    std::string timeText(double reference, double now) const {
        const auto [year, day] = yearAndDay(reference);
        const auto [nowYear, nowDay] = yearAndDay(now);
        // The day of the year alone would also match the same day number in another year.
        if (year == nowYear && day == nowDay) {
            return format(reference, "HH:mm");
        }
        return format(reference, year == nowYear ? "M月d日" : "yyyy/M/d");
    }

    // Only the year matters here: a date from today still prints as month and day, never as a
    // clock time.
    std::string absoluteDate(double date, double now) const {
        return format(date, yearAndDay(date).first == yearAndDay(now).first ? "M月d日" : "yyyy年M月d日");
    }

private:
    std::unique_ptr<icu::TimeZone> zone_;
    std::unique_ptr<icu::GregorianCalendar> calendar_;
};

// Follows TZ, which ScopedProcessZone sets for each test.
const SystemTimeZone processZone;

// A done task without a finish time falls back to its update time, so the text follows updatedUnix
// as long as makeTask leaves finishedAt empty.
std::string timeTextOfDone(double updatedUnix, double nowUnix) {
    return TaskListPresentation::timeText(makeTask("codex:00000001", "done", updatedUnix), Date::fromUnix(nowUnix),
                                          processZone);
}

struct Instant {
    const char* what;
    double reference; // Unix seconds
    double now;
    const char* expected; // the board's time text
};

// The two spring instants are 3600 seconds apart but read 01:30 and 03:30, because the clock skips
// an hour. The two in the fall are also 3600 apart and both read 01:30. An implementation using
// one fixed offset fails one side of each pair.
TEST(TimeText, NewYorkAcrossMidnightYearsAndDaylightSaving) {
    const ScopedProcessZone zone("America/New_York");
    const IcuOracle icu("America/New_York");
    const std::vector<Instant> instants{
        // 23:59:59 and 00:00:01 local are one UTC day but two local days.
        {"across local midnight", 1730696399, 1730696401, "11月3日"},
        {"same local day", 1730696401 + 60, 1730696401 + 3600, "00:01"},
        {"new year's eve", 1735705800, 1735708200, "2024/12/31"},      // 23:30 EST vs 00:10 EST
        {"before the spring gap", 1710052200, 1710086400, "01:30"},    // 01:30 EST, now 12:00 EDT
        {"after the spring gap", 1710055800, 1710086400, "03:30"},     // 03:30 EDT
        {"first 01:30 of the fall", 1730611800, 1730638800, "01:30"},  // EDT
        {"second 01:30 of the fall", 1730615400, 1730638800, "01:30"}, // EST
        {"later this year", 1730615400, 1710086400, "11月3日"},        // a date after now
        {"last year", 1709251200, 1735708200 + 86400 * 40, "2024/2/29"},
    };
    for (const Instant& i : instants) {
        SCOPED_TRACE(i.what);
        EXPECT_EQ(timeTextOfDone(i.reference, i.now), i.expected);
        // Holding ICU to the same literal shows that the oracle and the table agree, which the
        // random comparison below relies on.
        EXPECT_EQ(icu.timeText(i.reference, i.now), i.expected);
        EXPECT_EQ(TaskPresentation::absoluteDate(Date::fromUnix(i.reference), Date::fromUnix(i.now), processZone),
                  icu.absoluteDate(i.reference, i.now));
    }
}

// 1709251200 is midnight UTC on March 1, so it reads 3月1日 here, while the New York table expects
// 2024/2/29 for the same instant.
TEST(TimeText, ShanghaiAcrossTheYear) {
    const ScopedProcessZone zone("Asia/Shanghai");
    const IcuOracle icu("Asia/Shanghai");
    const std::vector<Instant> instants{
        // 2024-12-31 16:30 UTC is already 00:30 on new year's day in Shanghai.
        {"new year's day, early", 1735662600, 1735696800, "00:30"},
        {"new year's eve", 1735662600 - 3600, 1735696800, "2024/12/31"},
        {"this year", 1709251200, 1735696800 - 86400 * 2, "3月1日"},
    };
    for (const Instant& i : instants) {
        SCOPED_TRACE(i.what);
        EXPECT_EQ(timeTextOfDone(i.reference, i.now), i.expected);
        EXPECT_EQ(icu.timeText(i.reference, i.now), i.expected);
    }
    // The two dates lie one hour apart on either side of the local new year, so only the first
    // shows its year.
    const Date now = Date::fromUnix(1735696800);
    EXPECT_EQ(TaskPresentation::absoluteDate(Date::fromUnix(1735662600 - 3600), now, processZone), "2024年12月31日");
    EXPECT_EQ(TaskPresentation::absoluteDate(Date::fromUnix(1735662600), now, processZone), "1月1日");
}

TEST(TimeText, AgreesWithIcuOverManyInstants) {
    // The fixed seed makes a failure repeatable with the same standard library. The distributions
    // themselves may give other numbers on another one.
    std::mt19937_64 random(20240501);
    std::uniform_real_distribution<double> when(631152000, 2114380800); // 1990 … 2037
    // From three days before the reference to 400 days after it, so now can fall before it, on the
    // same day, later in the year or in a following year.
    std::uniform_real_distribution<double> near(-3 * 86400, 400 * 86400);
    // Lord Howe shifts its clocks by half an hour, which catches code that assumes whole-hour
    // changes.
    for (const char* name : {"America/New_York", "Asia/Shanghai", "Australia/Lord_Howe"}) {
        const ScopedProcessZone zone(name);
        const IcuOracle icu(name);
        for (int n = 0; n < 1500; ++n) {
            // Whole seconds keep rounding differences between the two sides out of the comparison.
            const double reference = std::floor(when(random));
            const double now = reference + std::floor(near(random));
            SCOPED_TRACE(::testing::Message() << name << " " << reference << " " << now);
            // ASSERT ends the test at the first mismatch instead of printing up to thousands of
            // them.
            ASSERT_EQ(timeTextOfDone(reference, now), icu.timeText(reference, now));
            ASSERT_EQ(TaskPresentation::absoluteDate(Date::fromUnix(reference), Date::fromUnix(now), processZone),
                      icu.absoluteDate(reference, now));
        }
    }
}

// Three distinct times reveal which field was used: 09:05 start, 09:25 update, 09:35 finish.
// Queued tasks show the start, the five statuses in the loop the finish, and others, including the
// unlisted "paused", the update. The update time also stands in when the preferred field is empty.
TEST(TimeText, ReferenceDateByStatus) {
    const FixedOffsetTimeZone utc(0);
    const Date now = Date::fromUnix(1714557600); // 2024-05-01 10:00 UTC
    auto task = [](const char* status) {
        RedeTask t = makeTask("codex:00000001", status, 1714555500); // 09:25
        t.startedAt = Date::fromUnix(1714554300);                    // 09:05
        t.finishedAt = Date::fromUnix(1714556100);                   // 09:35
        return t;
    };
    EXPECT_EQ(TaskListPresentation::timeText(task("queued"), now, utc), "09:05");
    for (const char* status : {"running", "waiting_input", "done", "failed", "cancelled"}) {
        EXPECT_EQ(TaskListPresentation::timeText(task(status), now, utc), "09:35") << status;
    }
    EXPECT_EQ(TaskListPresentation::timeText(task("unknown"), now, utc), "09:25");
    EXPECT_EQ(TaskListPresentation::timeText(task("paused"), now, utc), "09:25");

    RedeTask queued = task("queued");
    queued.startedAt.reset();
    EXPECT_EQ(TaskListPresentation::timeText(queued, now, utc), "09:25");
    RedeTask done = task("done");
    done.finishedAt.reset();
    EXPECT_EQ(TaskListPresentation::timeText(done, now, utc), "09:25");
}

// NaN reads as the epoch, and -0.5 rounds down to 23:59:59 of the day before instead of toward
// zero. Years past 9999 grow to five digits. One second before year 1 prints 0001 again, because
// yyyy counts years within the era and 1 BC precedes AD 1.
TEST(LocalDateFormat, ExtremeInstantsDoNotBreakTheCalendar) {
    const FixedOffsetTimeZone east(8 * 3600);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(formatLocalDate(Date::fromUnix(nan), "yyyy/M/d HH:mm", FixedOffsetTimeZone(0)), "1970/1/1 00:00");
    EXPECT_EQ(formatLocalDate(Date::fromUnix(-0.5), "yyyy/M/d HH:mm:ss", FixedOffsetTimeZone(0)),
              "1969/12/31 23:59:59");
    EXPECT_EQ(formatLocalDate(Date::fromUnix(253402300799), "yyyy/M/d HH:mm", FixedOffsetTimeZone(0)),
              "9999/12/31 23:59");
    EXPECT_EQ(formatLocalDate(Date::fromUnix(253402300800), "yyyy年M月d日", FixedOffsetTimeZone(0)), "10000年1月1日");
    EXPECT_EQ(formatLocalDate(Date::fromUnix(-62135596800), "yyyy/M/d", FixedOffsetTimeZone(0)), "0001/1/1");
    EXPECT_EQ(formatLocalDate(Date::fromUnix(-62135596801), "yyyy/M/d", FixedOffsetTimeZone(0)), "0001/12/31");
    // 9.3e18 lies just beyond the int64 range of about 9.22e18, where a plain cast from double is
    // undefined. The test fixes no particular date for these inputs, only fields within calendar
    // ranges and a non-empty text.
    for (const double extreme : {1e300, -1e300, std::numeric_limits<double>::infinity(), 9.3e18, -9.3e18}) {
        const LocalDateTime fields = localDateTime(Date::fromUnix(extreme), east);
        EXPECT_GE(fields.month, 1u);
        EXPECT_LE(fields.month, 12u);
        EXPECT_GE(fields.day, 1u);
        EXPECT_LE(fields.day, 31u);
        EXPECT_LT(fields.hour, 24u);
        EXPECT_FALSE(TaskPresentation::absoluteDate(Date::fromUnix(extreme), Date::fromUnix(0), east).empty());
    }
}

// Offsets are seconds east of UTC, so New York is negative. Two instants half a year apart show
// that the offset is looked up per instant.
TEST(LocalDateFormat, SystemZoneFollowsTheProcessZone) {
    const ScopedProcessZone zone("America/New_York");
    const SystemTimeZone system;
    EXPECT_EQ(system.utcOffset(1704067200), -5 * 3600); // January: EST
    EXPECT_EQ(system.utcOffset(1719792000), -4 * 3600); // July: EDT
    // Beyond what glibc can break down: UTC.
    EXPECT_EQ(system.utcOffset(std::numeric_limits<std::int64_t>::max()), 0);
}

} // namespace
} // namespace rede
