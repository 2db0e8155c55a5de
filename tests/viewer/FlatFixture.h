/*
 * Builds the image with stdout captured, so a test can check what construction printed and then
 * look up nodes from the image's root by level, column and row.
 */
#pragma once
// A flat image over a memory source, drawn through a TileFrame.

#include "tests/support/MemoryTileSource.h"
#include "tests/support/TileFrame.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

struct FlatFixture {
  FlatFixture(int width, int height, int tile, ITileLoader* loader = nullptr) : screen(loader) {
    testing::internal::CaptureStdout();
    source = new MemoryTileSource("FLAT", width, height, tile);
    image = std::make_unique<Flat>(source);
    printed = testing::internal::GetCapturedStdout();
  }
  TileNode* node(int level, int column, int row) {
    return findNode(image->getRoot(), level, column, row);
  }
  // Declared before image, so it is constructed first and destroyed only after the image is gone.
  TileFrame screen;
  MemoryTileSource* source;
  std::unique_ptr<Flat> image;
  std::string printed;
};
