/*
 * Registers the three listing commands with the bridge at static initialisation. Only fs.list
 * receives the call's stop signal; fs.listMore and fs.listClose get just the App and their
 * arguments.
 */
#include "core/handlers_read.hpp"

#include "core/bridge.hpp"

namespace vl {

namespace {
const Registrar readCommands([] {
  registerCmd<cmd::FsList>(
      [](App& app, const Call& c, FsListArgs& a) -> Reply<cmd::FsList> { return fsList(app, a, c.stop); });
  registerCmd<cmd::FsListMore>([](App& app, const Call&, FsListMoreArgs& a) -> Reply<cmd::FsListMore> {
    return fsListMore(app, a);
  });
  registerCmd<cmd::FsListClose>([](App& app, const Call&, FsListCloseArgs& a)
                                    -> Reply<cmd::FsListClose> { return fsListClose(app, a); });
});
}  // namespace

}  // namespace vl
