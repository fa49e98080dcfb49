#include "core/handlers_write.hpp"

#include <memory>

#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/faults.hpp"
#include "core/jobs.hpp"
#include "core/journal.hpp"
#include "core/remove.hpp"
#include "core/transfer.hpp"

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
  registerCmd<cmd::OpsTransfer>([](App& app, const Call& call, OpsTransferArgs& a) {
    return opsTransferBy(app, call.Win, a.mode, a.sources, a.destDir);
  });
  registerCmd<cmd::OpsTrash>([](App& app, const Call& call, OpsTrashArgs& a) -> Reply<cmd::OpsTrash> {
    auto id = opsTrashBy(app, call.Win, a.sources);
    if (!id) return std::unexpected(id.error());
    return JobIdResult{*id};
  });
  registerCmd<cmd::OpsDeletePrepare>([](App& app, const Call&, OpsDeletePrepareArgs& a) {
    return opsDeletePrepare(app, a.sources);
  });
  registerCmd<cmd::OpsDeleteCommit>(
      [](App& app, const Call& call, OpsDeleteCommitArgs& a) -> Reply<cmd::OpsDeleteCommit> {
        auto id = opsDeleteCommitBy(app, call.Win, a.token);
        if (!id) return std::unexpected(id.error());
        return JobIdResult{*id};
      });
  // Any window may answer or cancel any job: the caller is not looked at.
  registerCmd<cmd::JobResolve>(
      [](App& app, const Call&, JobResolveArgs& a) { return jobResolve(app, a); });
  registerCmd<cmd::JobCancel>(
      [](App& app, const Call&, JobIdArgs& a) { return jobCancel(app, a); });
  setStartHook(HookSlot::writeOps, startWriteOps);
});

}  // namespace

std::optional<std::string> startWriteOps(App& app) {
  // Before any job of ours can start: what jobs of dead processes left goes.
  (void)sweepStaleJournals(app);
  auto jobs = std::make_shared<jobManager>(app);
  app.setService(jobs);
  app.Jobs = jobs.get();
  // Runs after close() has cancelled everything: the worker is joined
  // before the App goes away.
  app.addCloser([jobs] { jobs->shutdown(); });
  app.setService(std::make_shared<deleteTokens>());
  faultsOf(app);  // a harness may have registered a filled set already
  return std::nullopt;
}

}  // namespace vl
