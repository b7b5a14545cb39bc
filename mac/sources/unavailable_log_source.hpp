#pragma once

#include "mac/sources/agent_source.hpp"

namespace rede {

// Stands in for an agent without a directory grant: a fixed health and no tasks.
class UnavailableLogSource final : public AgentSource {
public:
    explicit UnavailableLogSource(SourceHealthMap health) : health_(std::move(health)) {}

    SourceHealthMap health() const override { return health_; }
    void setOnTasks(TaskCallback onTasks) override { onTasks_ = std::move(onTasks); }
    void start() override;
    void stop() override {}
    void focus(std::string_view taskID) override;

private:
    SourceHealthMap health_;
    TaskCallback onTasks_;
};

} // namespace rede
