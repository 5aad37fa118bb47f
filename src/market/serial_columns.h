#pragma once
// What a series hands its columns to Python through. The series itself only
// knows its window on the chart store; the Python side (numpy arrays over the
// window's memory) implements this and is attached once the series exists.
namespace LxKit2 {

class SerialColumns {
 public:
  virtual ~SerialColumns() = default;
  // Points every store column at the window's current rows. Runs inside the
  // engine's polls, on the Python thread, after each window move and after
  // the store relocated the window.
  virtual void Repoint() = 0;
};

}  // namespace LxKit2
