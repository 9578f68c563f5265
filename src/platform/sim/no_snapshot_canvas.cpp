// The snapshot canvas of a build without a raster adapter: none.
#include "platform/sim/snapshot_canvas.h"

namespace station::sim {

std::unique_ptr<SnapshotCanvas> MakeSnapshotCanvas(const std::string&) { return nullptr; }

}  // namespace station::sim
