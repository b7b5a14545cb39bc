/*
 * Builds three sets of demo tasks from literals and the caller's `now`. Nothing here reads a clock
 * or keeps state between calls: each date is `now` or a number of seconds before it. The animated
 * set derives its first task from the tick, the history set walks a constant table, and the fixed
 * set goes through a local helper that turns ages into dates. Each call returns a new vector that
 * the caller owns.
 */
#include "mac/sources/mock_fixtures.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace rede {

namespace {

Date before(Date now, double seconds) { return Date{now.sinceReference - seconds}; }

// One line of the history table. The age is in seconds before `now`, and the step text serves
// again as the failure message or the waiting detail where the status calls for one. The views
// point at string literals, so they stay valid for the whole run.
struct HistoryRow {
    Agent agent;
    std::string_view title;
    TaskStatus status;
    std::int64_t age;
    std::string_view step;
};

// A row's position goes into its task's id, so inserting or moving a row changes the id input of
// the rows it shifts; add new ones at the end to keep the others. The size is part of the type: an
// extra row does not compile until the 17 is raised.
constexpr std::array<HistoryRow, 17> historyRows{{
    {Agent::claude, "修复 BLE 通知分片编码", TaskStatus::waitingInput, 192, "ctest -R chunker"},
    {Agent::codex, "归档签名", TaskStatus::failed, 360, "签名工具：未找到可用的签名证书"},
    {Agent::cursor, "精简配对界面", TaskStatus::waitingInput, 48, "将删除 4 个文件"},
    {Agent::codex, "调整重连退避策略", TaskStatus::running, 768, "编辑 reconnector.cpp"},
    {Agent::cursor, "补全重组测试", TaskStatus::running, 247, "运行 reassembler 测试"},
    {Agent::claude, "梳理配对流程", TaskStatus::running, 96, "阅读 18 个文件"},
    {Agent::claude, "本地化界面文案", TaskStatus::running, 381, "处理 zh-Hans / en"},
    {Agent::codex, "排查休眠后断线", TaskStatus::running, 595, "分析蓝牙协议栈日志"},
    {Agent::claude, "补充分片单元测试", TaskStatus::done, 420, "新增 14 条用例"},
    {Agent::codex, "运行全部测试", TaskStatus::done, 480, "212 项测试通过"},
    {Agent::cursor, "优化任务行布局", TaskStatus::done, 600, "改动 3 个文件"},
    {Agent::claude, "完善重组边界处理", TaskStatus::done, 720, "补充边界条件"},
    {Agent::cursor, "修正配对页配色", TaskStatus::done, 900, "改动 2 个文件"},
    {Agent::codex, "清理旧版协议", TaskStatus::done, 1200, "删除兼容代码"},
    {Agent::codex, "发布前检查", TaskStatus::queued, 660, "第 1 位"},
    {Agent::claude, "检查休眠唤醒", TaskStatus::unknown, 240, "4 分钟无心跳"},
    {Agent::claude, "重写广播逻辑", TaskStatus::cancelled, 1800, "已取消"},
}};

} // namespace

std::vector<RedeTask> MockFixtures::live(std::int64_t tick, Date now) {
    std::vector<RedeTask> out;
    out.reserve(3);

    // The place within a 16-tick cycle. Tick 35 gives cycle 3 and n 4, so the text names group 4;
    // cycles 12 to 15 are the finished stretch.
    const std::int64_t cycle = tick % 16;
    const std::int64_t n = cycle + 1;
    // Two seconds a tick, in step with the source's refresh interval, on top of 20: tick 5 gives
    // 30. It counts from the whole tick, not from the place in the cycle.
    const std::int64_t elapsed = 2 * tick + 20;
    const bool finished = cycle >= 12;
    const std::string step = finished ? std::string("测试通过") : "验证分片与重组 · 第 " + std::to_string(n) + " 组";
    // The id's last input is the cycle's number: ticks 0 to 15 give 1 and ticks 16 to 31 give 2,
    // so updates within a cycle land on the same task. Progress is n / 12, so n 6 gives 0.5, and
    // the cap holds it at 1.0 for n 13 to 16.
    RedeTask animated = RedeTask::make(
        RedeTask::hashedID(Agent::codex, "mock", tick / 16 + 1), Agent::codex, "重构 BLE 重连策略", "Rede",
        finished ? TaskStatus::done : TaskStatus::running, std::min(static_cast<double>(n) / 12.0, 1.0), step,
        before(now, static_cast<double>(elapsed)), now, finished ? std::optional<Date>(now) : std::nullopt, elapsed);
    // Capped like the progress, so the finished ticks do not count past the total of 12.
    animated.stepsDone = std::min<std::int64_t>(n, 12);
    animated.stepsTotal = 12;
    out.push_back(std::move(animated));

    // Shares its id with the waiting task in `tasks`, so the two sets describe the same task when
    // compared by id.
    RedeTask waiting =
        RedeTask::make("claude:7f3a9c21", Agent::claude, "实现任务同步", "ZaziRed", TaskStatus::waitingInput, 0.5,
                       "等待批准运行命令", before(now, 180), now, std::nullopt, 180);
    waiting.waiting = Waiting{Waiting::Kind::permission, "ctest --test-dir build -R ZaziRed"};
    out.push_back(std::move(waiting));

    out.push_back(RedeTask::make("cursor:e2d40a9f", Agent::cursor, "整理列表布局", "VizedER", TaskStatus::running,
                                 std::nullopt, "检查动态字体与断线状态", before(now, 60), now, std::nullopt, 60));
    return out;
}

std::vector<RedeTask> MockFixtures::history(Date now) {
    std::vector<RedeTask> out;
    out.reserve(historyRows.size());
    // Counts rows from 1. It goes into the id's hash, so two rows of the same agent still have
    // different inputs.
    std::int64_t r = 0;
    for (const HistoryRow& row : historyRows) {
        ++r;
        const Date aged = before(now, static_cast<double>(row.age));
        const bool finished = isTerminal(row.status);
        // A running row counts as updated just now, however long ago it began; the others were
        // last touched at their age. The row aged 768 starts 768 s back and is updated at `now`,
        // while the one aged 420 has both dates 420 s back.
        const Date updated = row.status == TaskStatus::running ? now : aged;
        RedeTask task = RedeTask::make(RedeTask::hashedID(row.agent, "v3.2-demo", r), row.agent, row.title, "Rede",
                                       row.status, std::nullopt, row.step, aged, updated,
                                       finished ? std::optional<Date>(aged) : std::nullopt, row.age);
        task.source = "mock";
        // The step text is copied into a string of its own, since the failure keeps its message
        // beyond the table's view.
        if (row.status == TaskStatus::failed) task.error = TaskFailure{std::string(row.step), "SIGNING_FAILED"};
        if (row.status == TaskStatus::waitingInput) {
            // Cursor's waiting rows ask for a review of changes, the other agents' rows for
            // permission to run something.
            const auto kind = row.agent == Agent::cursor ? Waiting::Kind::review : Waiting::Kind::permission;
            task.waiting = Waiting{kind, std::string(row.step)};
        }
        out.push_back(std::move(task));
    }
    return out;
}

std::vector<RedeTask> MockFixtures::tasks(Date now, bool runningOnly) {
    // Takes both ages in seconds before `now` and passes their difference as the elapsed time: 240
    // and 10 give 230. A finished task ends at its last update. It captures `now` by reference,
    // which is fine as it is not used after this call returns.
    auto make = [&](std::string id, Agent agent, std::string_view title, TaskStatus status,
                    std::optional<double> progress, std::string_view step, double startedAgo, double updatedAgo,
                    bool finished) {
        RedeTask task = RedeTask::make(std::move(id), agent, title, "dezo-vav", status, progress, step,
                                       before(now, startedAgo), before(now, updatedAgo),
                                       finished ? std::optional<Date>(before(now, updatedAgo)) : std::nullopt,
                                       static_cast<std::int64_t>(startedAgo - updatedAgo));
        // Marked as coming from a log, unlike the history rows, which say "mock".
        task.source = "log";
        return task;
    };

    RedeTask waiting = make("claude:7f3a9c21", Agent::claude, "实现任务同步", TaskStatus::waitingInput, 0.5,
                            "等待批准运行命令", 240, 10, false);
    waiting.stepsDone = 3;
    waiting.stepsTotal = 6;
    waiting.waiting = Waiting{Waiting::Kind::permission, "ctest --test-dir build"};

    RedeTask failed = make("cursor:0c55e1b7", Agent::cursor, "构建发布版本", TaskStatus::failed, std::nullopt,
                           "构建失败", 600, 300, true);
    failed.error = TaskFailure{"构建失败：链接错误", "BUILD_FAILED"};

    RedeTask codex = make("codex:a19e04d2", Agent::codex, "重构重连策略", TaskStatus::running, 0.62,
                          "编辑 reconnector.cpp", 420, 5, false);
    codex.stepsDone = 5;
    codex.stepsTotal = 8;

    // The waiting and failed tasks stay out of this list, so the running filter below has just
    // these six to look at.
    std::vector<RedeTask> rest;
    rest.push_back(std::move(codex));
    rest.push_back(make("claude:55555555", Agent::claude, "检查休眠唤醒", TaskStatus::unknown, std::nullopt,
                        "长时间无更新", 1500, 900, false));
    rest.push_back(make("claude:11111111", Agent::claude, "发布前检查", TaskStatus::queued, std::nullopt, "排队中", 60,
                        60, false));
    rest.push_back(make("codex:22222222", Agent::codex, "补充单元测试", TaskStatus::done, std::nullopt, "本轮已结束",
                        1200, 700, true));
    rest.push_back(make("cursor:33333333", Agent::cursor, "整理列表布局", TaskStatus::running, std::nullopt,
                        "检查动态字体", 180, 20, false));
    rest.push_back(make("claude:44444444", Agent::claude, "本地化界面文案", TaskStatus::running, std::nullopt,
                        "处理 zh-Hans / en", 300, 30, false));

    std::vector<RedeTask> out;
    if (runningOnly) {
        for (auto& task : rest) {
            // Three of the six pass, in this order: codex:a19e04d2, cursor:33333333 and
            // claude:44444444. They are moved out, so `rest` must not be read again afterwards.
            if (task.status == "running") out.push_back(std::move(task));
        }
        return out;
    }
    out.reserve(2 + rest.size());
    // The two tasks that need the user's attention go ahead of the other six.
    out.push_back(std::move(waiting));
    out.push_back(std::move(failed));
    for (auto& task : rest) out.push_back(std::move(task));
    return out;
}

} // namespace rede
