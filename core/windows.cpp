#include "core/windows.hpp"

#include "core/bridge.hpp"

namespace vl {

std::vector<uint64_t> openWindowIds(App& app) {
  std::lock_guard lk(app.mu);
  std::vector<uint64_t> ids;
  ids.reserve(app.wins.size());
  for (const auto& [id, rec] : app.wins) ids.push_back(id);
  return ids;
}

uint64_t registerWindow(App& app, const std::string& startLoc, std::shared_ptr<WindowOps> ops) {
  std::lock_guard lk(app.mu);
  uint64_t id = ++app.winSeq;
  auto rec = std::make_shared<WinRecord>();
  rec->id = id;
  rec->startLoc = startLoc;
  rec->ops = ops;
  app.wins[id] = rec;
  if (app.primary == 0) {
    app.primary = id;
    app.Win = ops;
  }
  return id;
}

}  // namespace vl
