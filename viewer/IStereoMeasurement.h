#pragma once
// What the viewer needs of a stereo measurement behavior: the state that survives a
// change between the point and line modes, and the fields of the stereo
// orientation text.

#include <string>

class IStereoMeasurement {
public:
  virtual ~IStereoMeasurement() = default;
  virtual unsigned getHeadingSampleCount() const = 0;
  virtual int getUpperImageId() const = 0;
  virtual int getLowerImageId() const = 0;
  virtual double getBaseDistance() const = 0;
  // Reads heading, heading samples, upper id and lower id, and applies them to the
  // pair of images.
  virtual void deserialize(const std::string& text) = 0;
  // Continues the measurement that `previous` had in progress.
  virtual void takeOverMeasurement(IStereoMeasurement& previous) = 0;
};
