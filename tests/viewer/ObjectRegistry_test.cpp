/*
 * Checks how a registry of objects hands out ids and looks objects up by id, by type and by point.
 * Each test starts from an empty registry, so the expected ids follow from the order of the add
 * calls.
 */
#include "viewer/ObjectRegistry.h"

#include "BoxObject.h"
#include "viewer/Hotspots.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

std::unique_ptr<Object> box(int x0 = 0, int y0 = 0, int x1 = 1, int y1 = 1) {
  return std::make_unique<BoxObject>(x0, y0, x1, y1);
}

TEST(ObjectRegistry, IdsCountFromOneAndReuseTheLowestFreeOne) {
  ObjectRegistry objects;
  EXPECT_EQ(objects.add(box()), 1);
  EXPECT_EQ(objects.add(box()), 2);
  EXPECT_EQ(objects.add(box()), 3);
  EXPECT_TRUE(objects.remove(2));
  EXPECT_FALSE(objects.remove(2));
  EXPECT_EQ(objects.find(2), nullptr);
  EXPECT_EQ(objects.count(2), 0u);
  // The freed 2 is filled first; with 1 to 3 taken again, the next id is 4.
  EXPECT_EQ(objects.add(box()), 2);
  EXPECT_EQ(objects.add(box()), 4);
  ASSERT_NE(objects.find(2), nullptr);
  EXPECT_EQ(objects.find(2)->id, 2);
  std::vector<int> ids;
  for (const auto& entry : objects)
    ids.push_back(entry.first);
  // Iteration goes by id, although 2 was added after 3.
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4}));
  objects.clear();
  EXPECT_TRUE(objects.empty());
  EXPECT_EQ(objects.add(box()), 1);
}

TEST(ObjectRegistry, FindsByKindAndHitsHighestIdFirst) {
  ObjectRegistry objects;
  objects.add(box(10, 10, 20, 20));
  objects.add(box(15, 15, 30, 30));
  objects.add(box(40, 40, 50, 50));
  EXPECT_NE(objects.find<BoxObject>(1), nullptr);
  // An object of another kind, or none, is not found.
  EXPECT_EQ(objects.find<IconHotspot>(1), nullptr);
  EXPECT_EQ(objects.find<BoxObject>(9), nullptr);
  // The point lies in both the 10 to 20 and the 15 to 30 box; 35 below falls in the gap before 40.
  EXPECT_EQ(objects.hitAt(16, 16), (std::list<int>{2, 1}));
  EXPECT_EQ(objects.hitAt(25, 25), (std::list<int>{2}));
  EXPECT_TRUE(objects.hitAt(35, 35).empty());
}

} // namespace
