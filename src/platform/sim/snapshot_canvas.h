// The canvas station-sim draws its PNG snapshots on. The build provides it:
// the raster canvas where Qt is built, none otherwise (the JSON snapshots
// are written either way).
#pragma once

#include <memory>
#include <string>

#include "platform/canvas.h"

namespace station::sim {

class SnapshotCanvas : public Canvas {
public:
    // Writes the surface as a PNG file; throws std::runtime_error naming the
    // file when it cannot.
    virtual void SavePng(const std::string& path) const = 0;
};

// A canvas drawing with the pictures of `assetsDirectory`, or nullptr when
// this build draws no pixels. Throws when the pictures cannot be loaded.
std::unique_ptr<SnapshotCanvas> MakeSnapshotCanvas(const std::string& assetsDirectory);

}  // namespace station::sim
