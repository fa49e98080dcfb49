#include "core/handlers_write.hpp"

#include <memory>

#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/jobs.hpp"

namespace vl {

namespace {

Reply<cmd::JobResolve> jobResolve(App& app, const JobResolveArgs& a) {
  if (auto e = app.need<jobManager>().resolveJob(a.jobId, a.conflictId, a.action, a.applyToAll))
    return std::unexpected(*e);
  return Empty{};
}

Reply<cmd::JobCancel> jobCancel(App& app, const JobIdArgs& a) {
  if (auto e = app.need<jobManager>().cancelJob(a.jobId)) return std::unexpected(*e);
  return Empty{};
}

static Registrar reg([] {
  // Any window may answer or cancel any job: the caller is not looked at.
  registerCmd<cmd::JobResolve>(
      [](App& app, const Call&, JobResolveArgs& a) { return jobResolve(app, a); });
  registerCmd<cmd::JobCancel>(
      [](App& app, const Call&, JobIdArgs& a) { return jobCancel(app, a); });
  setStartHook(HookSlot::writeOps, startWriteOps);
});

}  // namespace

std::optional<std::string> startWriteOps(App& app) {
  auto jobs = std::make_shared<jobManager>(app);
  app.setService(jobs);
  app.Jobs = jobs.get();
  // Runs after close() has cancelled everything: the worker is joined
  // before the App goes away.
  app.addCloser([jobs] { jobs->shutdown(); });
  return std::nullopt;
}

}  // namespace vl
