/*
 * Checks the fault lists that make the simulated driver fail or delay chosen requests: reading and
 * writing their text, refusing malformed lists, choosing the one entry that applies to a request,
 * and drawing random faults from a seed. Tests call the parser, counters and look-up directly, or
 * put a list in place with SimReset and go through the driver's own calls. The simulator's state
 * is shared by the process, so a test that gives it a list resets it at the end. Two tests measure
 * real time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ljtdac/labjackud.h"
#include "ljtdac/sim.h"
#include "module/module.h"
#include "sim/faults.h"
#include "sim/sim_control.h"

namespace {

// Blanks and tabs around names, marks and codes do not count. The order of entries does not matter
// either: mem-read#2 stands before the plain mem-read here and still wins for the second request.
TEST(Faults, ParsesEntriesAndPrefersTheNumberedOne) {
  FaultList faults;
  std::string problem;
  ASSERT_TRUE(
      ParseFaults(" dac-a = 5 ,mem-read # 2=-7,\tmem-read=1001, open#1=\t0 ", &faults, &problem))
      << problem;
  // No entry holds 99, so the first check of 5 proves that FindFault wrote the code.
  int32_t code = 99;
  EXPECT_TRUE(FindFault(faults, Request::kDacA, 3, &code));
  EXPECT_EQ(code, 5);
  // The first mem-read misses the entry for #2 and falls back to the plain one, 1001; the second
  // meets -7.
  EXPECT_TRUE(FindFault(faults, Request::kMemRead, 1, &code));
  EXPECT_EQ(code, 1001);
  EXPECT_TRUE(FindFault(faults, Request::kMemRead, 2, &code));
  EXPECT_EQ(code, -7);
  // A listed code of 0 is still a fault that is found. Callers must go by the returned bool, since
  // the code alone cannot tell "found, 0" from "none".
  EXPECT_TRUE(FindFault(faults, Request::kOpen, 1, &code));
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(FindFault(faults, Request::kOpen, 2, &code));
  EXPECT_FALSE(FindFault(faults, Request::kSerial, 1, &code));
  // The written order is not the order of the text: open comes first though it was listed last,
  // and a plain name comes before its numbered form.
  EXPECT_EQ(FormatFaults(faults), "open#1=0,dac-a=5,mem-read=1001,mem-read#2=-7");
}

TEST(Faults, EmptyOrBlankMeansNoFaults) {
  for (const char *text : {"", "  \t "}) {
    FaultList faults;
    // The list starts with an entry, so that a parse which succeeds without clearing the old
    // content fails the test.
    faults.entries[FaultKey{Request::kCal, 0}] = FaultEffect::Code(1);
    std::string problem;
    EXPECT_TRUE(ParseFaults(text, &faults, &problem));
    EXPECT_TRUE(faults.empty());
  }
}

// Each malformed list stops the open with 1006, and the text says which entry and why.
TEST(Faults, MalformedListsStopTheOpenNamingTheEntry) {
  // Entries are counted from 1, and the nothing after a trailing comma counts as one: "cal=5,"
  // fails at entry 2. Codes one past either end of int32_t, 2147483648 and -2147483649, are
  // refused rather than wrapped. The problem text may be just a part of the message, as it is
  // searched for.
  const struct {
    const char *text;
    const char *problem;
  } cases[] = {
      {"dac-c=5",
       "entry 1 \"dac-c=5\": unknown request name \"dac-c\" (the names are open, clock-pin, "
       "dac-a, dac-b, cal, serial, mem-read, mem-write)"},
      {"cal=5,,serial=1", "entry 2 \"\": empty entry"},
      {"cal=5,", "entry 2 \"\": empty entry"},
      {"cal", "entry 1 \"cal\": missing \"=CODE\""},
      {"cal=", "entry 1 \"cal=\": CODE must be a 32-bit signed decimal number"},
      {"cal=x1", "CODE must be a 32-bit signed decimal number"},
      {"cal=+1", "CODE must be a 32-bit signed decimal number"},
      {"cal=2147483648", "CODE must be a 32-bit signed decimal number"},
      {"cal=-2147483649", "CODE must be a 32-bit signed decimal number"},
      {"cal 5", "missing \"=CODE\""},
      {"cal=5 5", "CODE must be a 32-bit signed decimal number"},
      {"dac\ra=5", "unknown request name \"dac\\ra\""},
      {"cal#0=5", "K in NAME#K must be a whole number from 1 to 4294967295"},
      {"cal#-1=5", "K in NAME#K must be a whole number"},
      {"cal#=5", "K in NAME#K must be a whole number"},
      {"cal#4294967296=5", "K in NAME#K must be a whole number"},
      {"serial=1,serial=2", "entry 2 \"serial=2\": the same request twice"},
      {"serial#3=1, serial#3=1", "entry 2 \"serial#3=1\": the same request twice"},
  };
  for (const auto &c : cases) {
    SimReset({"", c.text});
    int32_t handle = 0;
    EXPECT_EQ(OpenLabJack(LJ_DEVICE_TYPE, LJ_CONNECTION_USB, "1", 1, &handle), 1006) << c.text;
    EXPECT_EQ(handle, 0);
    char text[ERROR_TEXT_SIZE];
    // Read after the refused open, because the text of 1006 carries the problem of that particular
    // list.
    ErrorToString(1006, text);
    const std::string message = text;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(message.rfind("Invalid fault list: ", 0), 0u) << message;
    EXPECT_NE(message.find(c.problem), std::string::npos) << c.text << ": " << message;
  }
  SimReset({});
}

// Each new form reads, and writes back in the one order: the seed first, then by name (every
// kind's before any's), then NAME, NAME#K, NAME#K- by K, then random.
TEST(Faults, NewFormsReadAndWriteBack) {
  // Equal meanings are written one way: a delay of 0 with a code is just the code, so
  // "serial=delay:0:7" becomes "serial=7", while "serial=delay:0" keeps its form as it has no
  // code. Trailing zeros of P go, 0.50 to 0.5. For one K the exact entry precedes the open-ended
  // one, so cal#2 stands before cal#2-.
  const struct {
    const char *text, *written;
  } cases[] = {
      {"cal#3-=5", "cal#3-=5"},
      {" any # 5 - = 1001 ", "any#5-=1001"},
      {"dac-a=delay:250", "dac-a=delay:250"},
      {"dac-a#2-= delay : 10 : 4", "dac-a#2-=delay:10:4"},
      {"serial=delay:0", "serial=delay:0"},
      {"serial=delay:0:7", "serial=7"},
      {"serial#4=delay:60000:-3", "serial#4=delay:60000:-3"},
      {"mem-read=random:0.25:1001, seed=42", "seed=42,mem-read=random:0.25:1001"},
      {"seed=0", "seed=0"},
      {"seed=18446744073709551615", "seed=18446744073709551615"},
      {"any=random:0.000000001:5", "any=random:0.000000001:5"},
      {"cal=random:1.000:4,serial=random:0:4", "cal=random:1:4,serial=random:0:4"},
      {"cal=random:0.50:4", "cal=random:0.5:4"},
      {"any=1,cal#2-=3,cal=random:0.5:6,cal#2=4,cal=5,open=delay:1,cal#1-=2",
       "open=delay:1,cal=5,cal#1-=2,cal#2=4,cal#2-=3,cal=random:0.5:6,any=1"},
  };
  for (const auto &c : cases) {
    FaultList faults;
    std::string problem;
    ASSERT_TRUE(ParseFaults(c.text, &faults, &problem)) << c.text << ": " << problem;
    EXPECT_EQ(FormatFaults(faults), c.written) << c.text;
    // The written text is read again and must give an equal list, which shows that rewriting loses
    // nothing that the comparison sees.
    FaultList again;
    ASSERT_TRUE(ParseFaults(FormatFaults(faults), &again, &problem)) << problem;
    EXPECT_TRUE(again == faults) << c.text;
  }
}

TEST(Faults, MalformedNewFormsAreRefusedSayingWhy) {
  const char *const kMs = "MS in delay:MS must be a whole number from 0 to 60000";
  const char *const kP =
      "P in random:P:CODE must be a decimal from 0 to 1, with at most 9 digits after the point";
  const char *const kN = "N in seed=N must be a whole number from 0 to 18446744073709551615";
  const char *const kCode = "CODE must be a 32-bit signed decimal number";
  const char *const kK = "K in NAME#K must be a whole number from 1 to 4294967295";
  // The near misses differ in what they break: 1.000000001 has the nine digits allowed but exceeds
  // 1, while 0.1234567891 is in range but has ten digits. A comma ends an entry before its value
  // is read, so "0,5" leaves "cal=random:0" as entry 1, which lacks its CODE. A word that is
  // neither delay nor random is judged as a code, hence the message for "cal=foo:1".
  const struct {
    const char *text, *problem;
  } cases[] = {
      {"cal#3--=5", kK},
      {"cal#-=5", kK},
      {"cal#0-=5", kK},
      {"cal=delay:60001", kMs},
      {"cal=delay:-1", kMs},
      {"cal=delay:", kMs},
      {"cal=delay:1.5", kMs},
      {"cal=delay:1:2:3", "a delay is delay:MS or delay:MS:CODE"},
      {"cal=delay:1:x", kCode},
      {"cal=delay:1:", kCode},
      {"cal=random:0.5", "a random fault is random:P:CODE"},
      {"cal=random:0.5:1:2", "a random fault is random:P:CODE"},
      {"cal=random:1.5:4", kP},
      {"cal=random:1.000000001:4", kP},
      {"cal=random:-0.1:4", kP},
      {"cal=random:0.1234567891:4", kP},
      {"cal=random:.5:4", kP},
      {"cal=random:1.:4", kP},
      {"cal=random:5e-1:4", kP},
      {"cal=random:0,5:4", "entry 1 \"cal=random:0\": a random fault is random:P:CODE"},
      {"cal=random:0.5:x", kCode},
      {"cal#2=random:0.5:4", "a random fault takes no #K: each request of its name draws"},
      {"cal#2-=random:0.5:4", "a random fault takes no #K"},
      {"seed=-1", kN},
      {"seed=18446744073709551616", kN},
      {"seed=x", kN},
      {"seed=", kN},
      {"seed=1, seed=1", "entry 2 \"seed=1\": the seed twice"},
      {"seed#2=1", "seed=N takes no #K"},
      {"any=1,any=2", "entry 2 \"any=2\": the same request twice"},
      {"cal=delay:5,cal=4", "entry 2 \"cal=4\": the same request twice"},
      {"cal#2-=1,cal#2-=delay:3", "the same request twice"},
      {"cal=random:0.5:1,cal=random:1:1", "the same request twice"},
      {"anyy=1", "unknown request name \"anyy\""},
      {"cal=foo:1", kCode},
      {"cal=:5", kCode},
  };
  for (const auto &c : cases) {
    FaultList faults;
    // A mark set beforehand. A parser that cleared the list, or filled it before finding the
    // problem, would lose the mark or leave an entry, as with "any=1,any=2", whose first entry is
    // good.
    faults.seeded = true;
    std::string problem;
    EXPECT_FALSE(ParseFaults(c.text, &faults, &problem)) << c.text;
    EXPECT_NE(problem.find(c.problem), std::string::npos) << c.text << ": " << problem;
    EXPECT_EQ(problem.rfind("entry ", 0), 0u) << problem;
    EXPECT_TRUE(faults.seeded && faults.entries.empty()) << "a refused list changes nothing";
  }
  // The open refuses it with 1006 and the text that the docs show.
  SimReset({"", "dac-a=4,cal=delay:90000"});
  int32_t handle = 0;
  EXPECT_EQ(OpenLabJack(LJ_DEVICE_TYPE, LJ_CONNECTION_USB, "1", 1, &handle), 1006);
  char text[ERROR_TEXT_SIZE];
  ErrorToString(1006, text);
  EXPECT_STREQ(text,
               "Invalid fault list: entry 2 \"cal=delay:90000\": MS in delay:MS must be a whole "
               "number from 0 to 60000");
  SimReset({});
}

TEST(Faults, CountsEachKindAndEveryRequest) {
  FaultCounts counts;
  CountRequest(&counts, Request::kCal);
  CountRequest(&counts, Request::kCal);
  // Has no kind to count under, so it raises only the total: two cal, one open and this one make
  // 4.
  CountRequest(&counts, std::nullopt);  // a channel that the driver rejects
  CountRequest(&counts, Request::kOpen);
  EXPECT_EQ(counts.kinds[static_cast<size_t>(Request::kCal)], 2u);
  EXPECT_EQ(counts.kinds[static_cast<size_t>(Request::kOpen)], 1u);
  EXPECT_EQ(counts.kinds[static_cast<size_t>(Request::kSerial)], 0u);
  EXPECT_EQ(counts.any, 4u);
}

// What each request of a sequence meets: "-" served at once, "CODE" replaced, "dMS" served
// after a delay, "dMS:CODE" replaced after one.
std::string Meets(const FaultList &faults, const std::vector<std::optional<Request>> &requests) {
  FaultCounts counts;
  std::string met;
  for (const auto &request : requests) {
    // Counted before the look-up, so that a request's own number is already in the counts: the
    // first cal is looked up as #1.
    CountRequest(&counts, request);
    const FaultAction action = LookUpFault(faults, counts, request);
    if (!met.empty())
      met += " ";
    // The colon is added only when a code follows, so "d5" and "d5:4" tell a served request from a
    // replaced one.
    if (action.delayMs != 0)
      met += "d" + std::to_string(action.delayMs) + (action.replaces ? ":" : "");
    if (action.replaces)
      met += std::to_string(action.code);
    else if (action.delayMs == 0)
      met += "-";
  }
  return met;
}

// One entry wins: NAME#K, then NAME#K- with the largest K, then NAME, then NAME's random
// entry, then the same four of any.
TEST(Faults, TheMostSpecificEntryWins) {
  const auto cal = Request::kCal, serial = Request::kSerial, dacA = Request::kDacA;
  // Left empty for a request with no known name, which only the entries of any can match.
  const std::optional<Request> unknown;
  // In the first case cal 1 meets the plain entry (1), cal 2 meets cal#2- (3), cal 3 meets its
  // exact entry (2), and from cal 4 the larger K wins (4). A random entry that does not strike
  // lets the search go on: with P 0 the request falls through to any=5. The total runs on under
  // named entries too: in "serial=2,any#2-=1001" the serial is request 2 yet meets its own entry,
  // and the next cal, request 3, meets any's.
  const struct {
    const char *faults;
    std::vector<std::optional<Request>> requests;
    const char *met;
  } cases[] = {
      {"cal#2-=3,cal#4-=4,cal#3=2,cal=1", {cal, cal, cal, cal, cal, cal}, "1 3 2 4 4 4"},
      {"cal#2-=3,cal#2=2", {cal, cal, cal}, "- 2 3"},
      {"cal#1-=4", {cal, cal, serial}, "4 4 -"},
      {"cal=1,cal=random:1:9", {cal, cal}, "1 1"},
      {"cal=random:1:9,any=5", {cal, serial}, "9 5"},
      {"cal=random:0:9,any=5", {cal}, "5"},
      {"any#2=7,any#2-=8,any=1,any=random:1:9", {cal, serial, unknown, dacA}, "1 7 8 8"},
      {"any=random:1:9", {unknown, cal}, "9 9"},
      {"any#5-=1001", {cal, unknown, serial, dacA, cal, unknown, serial}, "- - - - 1001 1001 1001"},
      {"serial=2,any#2-=1001", {cal, serial, cal}, "- 2 1001"},
      {"dac-a#2=delay:30,any#2-=1001", {dacA, dacA, dacA}, "- d30 1001"},
      {"cal=delay:5:4,cal#2-=delay:7", {cal, cal, cal}, "d5:4 d7 d7"},
      {"cal=delay:0", {cal}, "-"},
      {"", {cal, unknown}, "- -"},
  };
  for (const auto &c : cases) {
    FaultList faults;
    std::string problem;
    ASSERT_TRUE(ParseFaults(c.faults, &faults, &problem)) << problem;
    EXPECT_EQ(Meets(faults, c.requests), c.met) << c.faults;
  }
}

// The draws are splitmix64's, so a seed gives the same faults on every platform and width.
TEST(Faults, RandomFaultsRepeatFromTheirSeed) {
  EXPECT_EQ(SplitMix64(0), 0xe220a8397b1dcdafu);  // the generator's published first output
  // The argument is the generator's own increment, so this is the second output of the sequence
  // that starts from 0.
  EXPECT_EQ(SplitMix64(0x9e3779b97f4a7c15u), 0x6e789e6aa1b965f4u);

  // Gives one character for each cal request, "1" where the fault strikes. With serials, one
  // follows the cals at i = 0, 3, 6 and so on; they are counted but not shown, so the strings of
  // both kinds can be compared directly.
  const auto pattern = [](const char *text, int n, bool withSerials) {
    FaultList faults;
    std::string problem;
    EXPECT_TRUE(ParseFaults(text, &faults, &problem)) << problem;
    std::vector<std::optional<Request>> requests;
    for (int i = 0; i < n; ++i) {
      requests.push_back(Request::kCal);
      if (withSerials && i % 3 == 0)
        requests.push_back(Request::kSerial);
    }
    std::string met;
    FaultCounts counts;
    for (const auto &request : requests) {
      CountRequest(&counts, request);
      if (request == Request::kCal)
        met += LookUpFault(faults, counts, request).replaces ? "1" : "0";
    }
    return met;
  };
  const std::string seven = pattern("seed=7,cal=random:0.5:4", 32, false);
  EXPECT_EQ(seven, "00011111111000101010010000100000");
  // The seed applies to the whole list wherever it stands, even after the random entry.
  EXPECT_EQ(pattern("cal=random:0.5:4,seed=7", 32, false), seven);
  EXPECT_EQ(pattern("seed=7,cal=random:0.5:4,serial=random:0.5:4", 32, true), seven)
      << "another name's requests and draws leave cal's alone";
  EXPECT_EQ(pattern("cal=random:0.5:4", 32, false), "10101100011110101010010001110010")
      << "the default seed, 0";
  EXPECT_NE(pattern("seed=8,cal=random:0.5:4", 32, false), seven);

  // P is met as often as it says.
  const struct {
    const char *text;
    // Inclusive bounds on the hits in 100000 draws. For P 0.25 the mean is 25000 and the standard
    // deviation about 137, so 500 either way is wide; the fixed seeds also make each count repeat
    // exactly. P 0 and 1 must be exact.
    int least, most;
  } rates[] = {{"seed=1,cal=random:0.25:4", 24500, 25500},
               {"seed=2,cal=random:0:4", 0, 0},
               {"seed=3,cal=random:1:4", 100000, 100000},
               {"seed=4,cal=random:0.000001:4", 0, 3}};
  for (const auto &r : rates) {
    const std::string met = pattern(r.text, 100000, false);
    const auto hits = std::count(met.begin(), met.end(), '1');
    EXPECT_GE(hits, r.least) << r.text;
    EXPECT_LE(hits, r.most) << r.text;
  }
}

// Returns only the open's code and drops the handle; the tests pass handle 1 to the later calls
// themselves.
int32_t OpenDevice() {
  int32_t handle = 0;
  return OpenLabJack(LJ_DEVICE_TYPE, LJ_CONNECTION_USB, "1", 1, &handle);
}

// The driver counts every call but ErrorToString toward any, the rejected ones included.
TEST(FaultsInTheDriver, AnyCountsEveryRequestAndGoesAwayForGood) {
  // The open is request 1, the clock pin 2, and the two rejected calls 3 and 4, so the serial read
  // is the fifth and the first to meet 1001.
  SimReset({"", "any#5-=1001"});
  ASSERT_EQ(OpenDevice(), 0);
  EXPECT_EQ(ePut(1, IO_CONFIG_WRITE, CH_TDAC_CLOCK_PIN, 0.0, 0), 0);
  EXPECT_EQ(ePut(1, 99, 0, 0.0, 0), 3) << "an unknown IO type is counted";
  EXPECT_EQ(ePut(1, IO_TDAC, 99, 0.0, 0), 2) << "an unknown channel is counted";
  char text[ERROR_TEXT_SIZE];
  ErrorToString(2, text);  // not a request: not counted
  double serial = 0;
  EXPECT_EQ(eGet(1, IO_TDAC, CH_TDAC_SERIAL_NUMBER, &serial, 0), 1001);
  // A replaced read leaves the caller's value as it was.
  EXPECT_EQ(serial, 0.0);
  EXPECT_EQ(ePut(1, IO_TDAC, CH_TDAC_SET_DACA, 1.2, 0), 1001);
  // Opening again does not restart the count, so this request fails as well.
  EXPECT_EQ(OpenDevice(), 1001);
  // The replaced write never reached the module: its DACA code is still the factory's.
  EXPECT_EQ(OpenDeviceModule().dacA, FactoryModule().dacA);

  SimReset({"", "any#5-=1001"});
  EXPECT_EQ(OpenDevice(), 0) << "a reset starts the counts again";
  SimReset({});
}

double MillisecondsOf(const std::function<void()> &call) {
  // The steady clock cannot be set back or forward during the call, as the wall clock can.
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// A delay is at least as long as asked for (no upper bound: a busy machine may add to it).
TEST(FaultsInTheDriver, ADelayWaitsThenServesOrReplaces) {
  // The serial delay has no code, so the read waits and is then served; the dac-a entry has one,
  // so that write waits and is replaced by 1001.
  SimReset({"", "serial=delay:200,dac-a#1=delay:100:1001"});
  ASSERT_EQ(OpenDevice(), 0);
  ASSERT_EQ(ePut(1, IO_CONFIG_WRITE, CH_TDAC_CLOCK_PIN, 0.0, 0), 0);
  double serial = 0;
  int32_t code = -1;
  EXPECT_GE(MillisecondsOf([&] { code = eGet(1, IO_TDAC, CH_TDAC_SERIAL_NUMBER, &serial, 0); }),
            200.0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(serial, 53000123.0);
  EXPECT_GE(MillisecondsOf([&] { code = ePut(1, IO_TDAC, CH_TDAC_SET_DACA, 1.2, 0); }), 100.0);
  EXPECT_EQ(code, 1001);
  EXPECT_EQ(OpenDeviceModule().dacA, FactoryModule().dacA);
  // Here an upper bound is needed: under 100 ms shows that the second write did not wait as the
  // first did.
  EXPECT_LT(MillisecondsOf([&] { code = ePut(1, IO_TDAC, CH_TDAC_SET_DACA, 1.2, 0); }), 100.0)
      << "only the first dac-a waits";
  EXPECT_EQ(code, 0);
  SimReset({});
}

// The device answers one request at a time: while one waits, another thread's request and a
// reset wait for it.
TEST(FaultsInTheDriver, OthersWaitForADelayedRequest) {
  // Each runs while the serial read is waiting: a write from another thread, and a reset of the
  // simulator itself.
  const std::function<void()> others[] = {
      [] { EXPECT_EQ(ePut(1, IO_TDAC, CH_TDAC_SET_DACB, 2.3, 0), 0); },
      [] { EXPECT_EQ(LjtdacSimReset(nullptr, nullptr), 0); },
  };
  for (const auto &other : others) {
    SimReset({"", "serial=delay:600"});
    ASSERT_EQ(OpenDevice(), 0);
    ASSERT_EQ(ePut(1, IO_CONFIG_WRITE, CH_TDAC_CLOCK_PIN, 0.0, 0), 0);
    // Taken before the thread starts, so that the 600 ms of the slow request lie wholly inside the
    // measured time.
    const auto start = std::chrono::steady_clock::now();
    std::thread slow([] {
      double serial = 0;
      EXPECT_EQ(eGet(1, IO_TDAC, CH_TDAC_SERIAL_NUMBER, &serial, 0), 0);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the slow request has begun
    other();
    // Measured when the other call returns and before the join, which would otherwise add the slow
    // request's time and hide a call that did not wait. A call begun at about 150 ms must be held
    // for some 450 ms more.
    const double waited =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    slow.join();
    EXPECT_GE(waited, 600.0);
  }
  SimReset({});
}

}  // namespace
