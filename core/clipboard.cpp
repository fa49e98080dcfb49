/*
 * Keeps the application's file clipboard as one clipState service, installed by the clipboard
 * start hook, with its four commands registered at static initialisation. write checks every
 * reference, replaces the stored items, copies the paths to the system clipboard, then records
 * that clipboard's change count. read returns the stored items unless the count has moved since,
 * in which case it drops them. A generation number, raised by every change, keeps a late count or
 * drop from touching a newer state.
 */
#include "core/clipboard.hpp"

#include <cstdio>
#include <memory>
#include <utility>

#include <fmt/core.h>

#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/native.hpp"
#include "core/pathsafe.hpp"
#include "core/text.hpp"

namespace vl {

// Refs must number from 1 to 100000. Every ref is checked before the lock is taken, so one bad ref
// fails the write and leaves the previous clipboard untouched. Each stored ref keeps its id with
// the checked shown path.
std::optional<Err> clipState::write(App& app, ClipOp op, const std::vector<Ref>& refs) {
  if (refs.empty() || refs.size() > maxClipRefs)
    return errDetail(Code::E_INVALID_ARG, {}, "refs 는 1~{}개", maxClipRefs);
  std::vector<Ref> kept;
  std::vector<std::string> paths;
  kept.reserve(refs.size());
  paths.reserve(refs.size());
  for (const Ref& r : refs) {
    auto sp = safeRef(app, r);
    if (!sp) return sp.error();
    kept.push_back(Ref{sp->Shown(), r.id});
    paths.push_back(sp->Shown());
  }
  uint64_t gen;
  {
    std::lock_guard lk(mu_);
    op_ = op;
    refs_ = std::move(kept);
    // known_ is reset before the native write, so a concurrent read does not compare against the
    // count taken for the previous contents.
    known_ = false;
    change_ = 0;
    gen = ++gen_;
  }
  auto w = app.native ? app.native->PasteboardWriteFiles(paths, op == "cut")
                      : NResult<>(std::unexpected(std::string("데스크톱 서비스가 없다")));
  // A failed system write is logged, not returned; the write still succeeds.
  if (!w) {
    // Our own clipboard still serves pastes inside the application.
    std::fprintf(stderr, "[vostrel] 붙여넣기 보드 쓰기: %s\n", w.error().c_str());
    return std::nullopt;
  }
  if (auto* counter = capability<PasteboardCounter>(app.native)) {
    int64_t count = counter->PasteboardChangeCount();
    std::lock_guard lk(mu_);
    // If a write or clear ran in between, this count belongs to older contents and is discarded.
    // For example, write A takes gen 1, write B takes gen 2, and A's late count is then ignored.
    if (gen_ == gen) {
      change_ = count;
      known_ = true;
    }
  }
  return std::nullopt;
}

ClipReadResult clipState::read(App& app) {
  ClipReadResult out;
  int64_t change;
  bool known;
  uint64_t gen;
  {
    std::lock_guard lk(mu_);
    if (!op_) return out;
    out.op = op_;
    out.refs = refs_;
    change = change_;
    known = known_;
    gen = gen_;
  }
  auto* counter = capability<PasteboardCounter>(app.native);
  // The stored items are returned when no count was recorded, the services have no counter, or the
  // count is unchanged.
  if (!known || !counter || counter->PasteboardChangeCount() == change) return out;
  // Something else was put on the system clipboard since we wrote it.
  std::lock_guard lk(mu_);
  // Drops only if nothing changed the clipboard since the snapshot; either way the caller gets an
  // empty result.
  if (gen_ == gen) {
    op_.reset();
    refs_.clear();
    known_ = false;
    change_ = 0;
    ++gen_;
  }
  return ClipReadResult{};
}

std::optional<Err> clipState::writeText(App& app, std::string_view text) {
  // Refuses more than 1048576 bytes, invalid UTF-8 and any NUL byte.
  if (text.size() > maxClipText || !isValidUtf8(text) || text.find('\0') != std::string_view::npos)
    return errDetail(Code::E_INVALID_ARG, {}, "text 는 1MiB 이하 UTF-8");
  // The system clipboard is about to hold text, so our own file items are dropped first. A native
  // failure here is returned as E_IO.
  clear();
  auto w = app.native ? app.native->PasteboardWriteText(std::string(text))
                      : NResult<>(std::unexpected(std::string("데스크톱 서비스가 없다")));
  if (!w) return errDetail(Code::E_IO, {}, "{}", w.error());
  return std::nullopt;
}

void clipState::clear() {
  std::lock_guard lk(mu_);
  op_.reset();
  refs_.clear();
  known_ = false;
  change_ = 0;
  ++gen_;
}

std::optional<std::string> startClipboard(App& app) {
  app.setService(std::make_shared<clipState>());
  return std::nullopt;
}

namespace {

static Registrar reg([] {
  registerCmd<cmd::ClipWrite>([](App& app, const Call&, ClipWriteArgs& a) -> Reply<cmd::ClipWrite> {
    if (auto e = app.need<clipState>().write(app, a.op, a.refs)) return std::unexpected(*e);
    return Empty{};
  });
  registerCmd<cmd::ClipRead>([](App& app, const Call&, Empty&) -> Reply<cmd::ClipRead> {
    return app.need<clipState>().read(app);
  });
  registerCmd<cmd::ClipWriteText>(
      [](App& app, const Call&, ClipWriteTextArgs& a) -> Reply<cmd::ClipWriteText> {
        if (auto e = app.need<clipState>().writeText(app, a.text)) return std::unexpected(*e);
        return Empty{};
      });
  registerCmd<cmd::ClipClear>([](App& app, const Call&, Empty&) -> Reply<cmd::ClipClear> {
    app.need<clipState>().clear();
    return Empty{};
  });
  setStartHook(HookSlot::clipboard, startClipboard);
});

}  // namespace

}  // namespace vl
