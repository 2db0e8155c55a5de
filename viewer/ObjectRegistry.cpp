/*
 * Keeps the objects in a map sorted by id; the lookups, the search for a free id and the order of
 * hits all rest on its keys.
 */
#include "viewer/ObjectRegistry.h"

#include "viewer/Hotspots.h"

ObjectRegistry::ObjectRegistry() = default;

ObjectRegistry::~ObjectRegistry() = default;

int ObjectRegistry::add(std::unique_ptr<Object> object) {
  int id = 1;
  while (entries.count(id))
    ++id;
  object->id = id;
  entries[id] = std::move(object);
  return id;
}

bool ObjectRegistry::remove(int id) { return entries.erase(id) > 0; }

void ObjectRegistry::clear() { entries.clear(); }

Object* ObjectRegistry::find(int id) const {
  auto found = entries.find(id);
  return found == entries.end() ? nullptr : found->second.get();
}

std::list<int> ObjectRegistry::hitAt(int x, int y) const {
  std::list<int> ids;
  // The map runs upwards, so pushing to the front leaves the highest id first.
  for (const auto& entry : entries)
    if (entry.second->hitTest(x, y))
      ids.push_front(entry.first);
  return ids;
}
