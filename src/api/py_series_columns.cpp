// Numpy arrays over chart store memory.
//
// Each data column of a series is a read-only (1, data_length) array whose
// data pointer is the window's pointer for that column; when the window
// moves, only the pointer is rewritten, so every DataFrame built on the
// array shows the new rows without a copy.
//
// Lifetime: the array's base is a "storage" array spanning the whole store
// array it points into, whose own base holds a shared pointer to that store
// array. numpy collapses the base of a derived array (a slice, a view,
// Series.values) onto the first base that is no re-pointable array, i.e.
// onto the storage array, so a derived array keeps the memory it reads alive
// however the series moves on, and after the store, the series or the API
// object are gone. A re-point into another store array swaps in a new
// storage array.
#define NPY_NO_DEPRECATED_API NPY_2_0_API_VERSION
#include "api/py_series_columns.h"

#include <numpy/arrayobject.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace py = pybind11;

namespace LxKit2 {
namespace {

using gxlib::KlineColumns;
using gxlib::TickColumns;

constexpr const char* kListAllocationText = "Could not allocate list object!";
constexpr const char* kStorageCapsuleName = "lxkit2.chart_storage";
constexpr const char* kDataFrameModule = "lxkit2._df";

void RequireNumpyApi() {
  if (PyArray_ImportNumPyAPI() < 0) throw py::error_already_set();
}

template <class T>
constexpr int NumpyTypeOf() {
  if constexpr (std::is_same_v<T, double>) {
    return NPY_FLOAT64;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return NPY_INT64;
  } else {
    static_assert(std::is_same_v<T, std::int32_t>);
    return NPY_INT32;
  }
}

// Bytes of one value of the store column types.
npy_intp ItemSize(int type) { return type == NPY_INT32 ? 4 : 8; }

template <class Columns>
int NumpyTypeOfColumn(std::size_t column) {
  int type = NPY_NOTYPE;
  gxlib::ForEachColumnIndex<Columns::kCount>([&](auto index) {
    if (index == column) type = NumpyTypeOf<std::tuple_element_t<index, typename Columns::Types>>();
  });
  return type;
}

// Where a DataFrame column's values come from.
enum class Source { kStore, kSymbol, kDuration };

struct FrameColumn {
  const char* name;
  Source source;
  std::size_t store_column;
};

constexpr FrameColumn kKlineFrame[] = {
    {"datetime", Source::kStore, KlineColumns::kDatetime},
    {"symbol", Source::kSymbol, 0},
    {"duration", Source::kDuration, 0},
    {"id", Source::kStore, KlineColumns::kId},
    {"open", Source::kStore, KlineColumns::kOpen},
    {"high", Source::kStore, KlineColumns::kHigh},
    {"low", Source::kStore, KlineColumns::kLow},
    {"close", Source::kStore, KlineColumns::kClose},
    {"volume", Source::kStore, KlineColumns::kVolume},
    {"open_oi", Source::kStore, KlineColumns::kOpenOi},
    {"close_oi", Source::kStore, KlineColumns::kCloseOi},
};

constexpr FrameColumn kTickFrame[] = {
    {"datetime", Source::kStore, TickColumns::kDatetime},
    {"symbol", Source::kSymbol, 0},
    {"duration", Source::kDuration, 0},
    {"id", Source::kStore, TickColumns::kId},
    {"last_price", Source::kStore, TickColumns::kLastPrice},
    {"average", Source::kStore, TickColumns::kAverage},
    {"highest", Source::kStore, TickColumns::kHighest},
    {"lowest", Source::kStore, TickColumns::kLowest},
    {"ask_price1", Source::kStore, TickColumns::kAskPrice1},
    {"ask_volume1", Source::kStore, TickColumns::kAskVolume1},
    {"ask_price2", Source::kStore, TickColumns::kAskPrice2},
    {"ask_volume2", Source::kStore, TickColumns::kAskVolume2},
    {"ask_price3", Source::kStore, TickColumns::kAskPrice3},
    {"ask_volume3", Source::kStore, TickColumns::kAskVolume3},
    {"ask_price4", Source::kStore, TickColumns::kAskPrice4},
    {"ask_volume4", Source::kStore, TickColumns::kAskVolume4},
    {"ask_price5", Source::kStore, TickColumns::kAskPrice5},
    {"ask_volume5", Source::kStore, TickColumns::kAskVolume5},
    {"bid_price1", Source::kStore, TickColumns::kBidPrice1},
    {"bid_volume1", Source::kStore, TickColumns::kBidVolume1},
    {"bid_price2", Source::kStore, TickColumns::kBidPrice2},
    {"bid_volume2", Source::kStore, TickColumns::kBidVolume2},
    {"bid_price3", Source::kStore, TickColumns::kBidPrice3},
    {"bid_volume3", Source::kStore, TickColumns::kBidVolume3},
    {"bid_price4", Source::kStore, TickColumns::kBidPrice4},
    {"bid_volume4", Source::kStore, TickColumns::kBidVolume4},
    {"bid_price5", Source::kStore, TickColumns::kBidPrice5},
    {"bid_volume5", Source::kStore, TickColumns::kBidVolume5},
    {"volume", Source::kStore, TickColumns::kVolume},
    {"amount", Source::kStore, TickColumns::kAmount},
    {"open_interest", Source::kStore, TickColumns::kOpenInterest},
};

// Takes the GIL for the scope; cheap when this thread holds it already.
class GilScope {
 public:
  GilScope() : state_(PyGILState_Ensure()) {}
  ~GilScope() { PyGILState_Release(state_); }
  GilScope(const GilScope&) = delete;
  GilScope& operator=(const GilScope&) = delete;

 private:
  PyGILState_STATE state_;
};

void DeleteStorageOwner(PyObject* capsule) {
  delete static_cast<std::shared_ptr<const void>*>(PyCapsule_GetPointer(capsule, kStorageCapsuleName));
}

// A read-only 1-D array over a whole store array, owning a share of it. New
// reference; null with a Python error set on failure.
PyObject* NewStorageArray(std::shared_ptr<const void> owner, int type, npy_intp count) {
  auto* holder = new std::shared_ptr<const void>(std::move(owner));
  PyObject* capsule = PyCapsule_New(holder, kStorageCapsuleName, DeleteStorageOwner);
  if (capsule == nullptr) {
    delete holder;
    return nullptr;
  }
  PyObject* storage = PyArray_NewFromDescr(&PyArray_Type, PyArray_DescrFromType(type), 1, &count, nullptr,
                                           const_cast<void*>(holder->get()), NPY_ARRAY_ALIGNED, nullptr);
  if (storage == nullptr) {
    Py_DECREF(capsule);
    return nullptr;
  }
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(storage), capsule) < 0) {
    Py_DECREF(storage);
    return nullptr;
  }
  return storage;
}

// The arrays of one series and the two lists handed to get_dataframe.
template <class Columns>
class NumpySerialColumns final : public SerialColumns {
 public:
  using Store = gxlib::ChartColumnStore<Columns>;
  using Window = gxlib::SerialWindow<Columns>;
  using Segment = typename Store::Segment;

  NumpySerialColumns(const Store& store, const Window& window, int32_t data_length)
      : store_(store), window_(window), data_length_(data_length) {
    names_ = PyList_New(0);
    arrays_ = PyList_New(0);
    if (names_ == nullptr || arrays_ == nullptr) {
      Release();
      throw std::runtime_error(kListAllocationText);
    }
  }

  ~NumpySerialColumns() override { Release(); }

  PyObject* Names() const { return names_; }
  PyObject* Arrays() const { return arrays_; }

  void AddStoreColumn(const char* name, std::size_t store_column) {
    const int type = NumpyTypeOfColumn<Columns>(store_column);
    const Segment* segment = SegmentOfWindow();
    if (segment == nullptr) throw std::runtime_error("the chart store of this series no longer exists");
    py::object array = NewColumnArray(type, RowAddress(*segment, store_column, type));
    StoreArray entry{reinterpret_cast<PyArrayObject*>(array.ptr()), store_column, type, nullptr, nullptr};
    if (!AttachStorage(entry, *segment)) throw py::error_already_set();
    store_arrays_.push_back(entry);
    Append(name, array);
  }

  void AddSymbolColumn(const char* name, const std::string& symbol) {
    py::object array = NewColumnArray(NPY_OBJECT, nullptr);
    py::str text(symbol);
    auto** items = static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.ptr())));
    for (int32_t row = 0; row < data_length_; ++row) {
      Py_INCREF(text.ptr());
      Py_XSETREF(items[row], text.ptr());
    }
    CloseToWrites(array);
    Append(name, array);
  }

  void AddDurationColumn(const char* name, int32_t duration) {
    py::object array = NewColumnArray(NPY_INT32, nullptr);
    std::fill_n(static_cast<int32_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.ptr()))), data_length_,
                duration);
    CloseToWrites(array);
    Append(name, array);
  }

  void Repoint() override {
    if (!window_.Attached()) return;  // the arrays keep the rows they show
    // Polls run on the Python thread, which holds the lock then: taking it
    // again would only count it up and down.
    if (PyGILState_Check()) {
      RepointHolding();
      return;
    }
    GilScope gil;
    RepointHolding();
  }

 private:
  void RepointHolding() {
    const auto pointers = std::apply(
        [](auto*... pointer) { return std::array<char*, sizeof...(pointer)>{reinterpret_cast<char*>(pointer)...}; },
        window_.ColumnPointers());
    const Segment* segment = nullptr;
    for (StoreArray& entry : store_arrays_) {
      char* row = pointers[entry.store_column];
      if (row == nullptr) continue;
      if (entry.storage_begin <= row && row < entry.storage_end) {
        Fields(entry)->data = row;
        continue;
      }
      if (segment == nullptr) segment = SegmentOfWindow();
      if (segment == nullptr) return;
      // On failure the array keeps its old rows, which its base still owns;
      // the next move tries again.
      if (!AttachStorage(entry, *segment)) PyErr_Clear();
    }
  }

  struct StoreArray {
    PyArrayObject* array;  // borrowed: the arrays list holds it
    std::size_t store_column;
    int type;
    const char* storage_begin;  // the store array the base owns
    const char* storage_end;
  };

  static PyArrayObject_fields* Fields(const StoreArray& entry) {
    return reinterpret_cast<PyArrayObject_fields*>(entry.array);
  }

  // The segment holding the window's rows, or null when none covers them all.
  const Segment* SegmentOfWindow() const {
    if (!window_.Attached() || window_.Start() == window_.End()) return nullptr;
    const gxlib::ChunkRange chunks = gxlib::ChunksOfRows(window_.Start(), window_.End());
    const auto& segments = store_.Segments();
    const auto found = std::upper_bound(segments.begin(), segments.end(), chunks.first,
                                        [](int32_t chunk, const Segment& s) { return chunk < s.end_chunk; });
    if (found == segments.end() || !found->Covers(chunks)) return nullptr;
    return &*found;
  }

  char* RowAddress(const Segment& segment, std::size_t store_column, int type) const {
    const auto* begin = static_cast<const char*>(segment.ColumnOwner(store_column).get());
    return const_cast<char*>(begin) + segment.RowOffset(window_.Start()) * ItemSize(type);
  }

  // Points the array at the window's rows in `segment`, with a new storage
  // base owning that segment's array. False with a Python error set when
  // the storage array cannot be made; the array is then unchanged.
  bool AttachStorage(StoreArray& entry, const Segment& segment) {
    std::shared_ptr<const void> owner = segment.ColumnOwner(entry.store_column);
    const auto* begin = static_cast<const char*>(owner.get());
    const npy_intp count = npy_intp{segment.ChunkCount()} * gxlib::kChunkRows;
    PyObject* storage = NewStorageArray(std::move(owner), entry.type, count);
    if (storage == nullptr) return false;
    PyArrayObject_fields* fields = Fields(entry);
    PyObject* old_base = fields->base;
    fields->data = RowAddress(segment, entry.store_column, entry.type);
    fields->base = storage;
    entry.storage_begin = begin;
    entry.storage_end = begin + count * ItemSize(entry.type);
    // Dropping the old base may free the old rows; the array no longer reads them.
    Py_XDECREF(old_base);
    return true;
  }

  // A (1, data_length) array; with `data` null numpy allocates and owns it.
  py::object NewColumnArray(int type, void* data) const {
    npy_intp shape[2] = {1, data_length_};
    PyObject* array =
        PyArray_NewFromDescr(&PyArray_Type, PyArray_DescrFromType(type), 2, shape, nullptr, data, NPY_ARRAY_ALIGNED,
                             nullptr);
    if (array == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(array);
  }

  // The columns the series fills itself are read-only once filled, as the
  // store's are: every frame of the series shows them, so a write through
  // one frame (`frame.loc[0, "symbol"] = ...`) must not reach them.
  static void CloseToWrites(const py::object& array) {
    PyArray_CLEARFLAGS(reinterpret_cast<PyArrayObject*>(array.ptr()), NPY_ARRAY_WRITEABLE);
  }

  void Append(const char* name, const py::object& array) {
    if (PyList_Append(arrays_, array.ptr()) < 0) throw py::error_already_set();
    py::str text(name);
    if (PyList_Append(names_, text.ptr()) < 0) throw py::error_already_set();
  }

  void Release() {
    if (!Py_IsInitialized()) return;  // the interpreter is gone, and with it the lists
    GilScope gil;
    Py_CLEAR(names_);
    Py_CLEAR(arrays_);
  }

  const Store& store_;
  const Window& window_;
  int32_t data_length_;
  PyObject* names_ = nullptr;
  PyObject* arrays_ = nullptr;
  std::vector<StoreArray> store_arrays_;
};

template <class Columns, class Series, std::size_t Count>
std::unique_ptr<NumpySerialColumns<Columns>> BuildColumns(const Series& series, const FrameColumn (&frame)[Count],
                                                          int32_t duration) {
  RequireNumpyApi();
  auto columns =
      std::make_unique<NumpySerialColumns<Columns>>(series.GetStore(), series.GetWindow(), series.DataLength());
  for (const FrameColumn& column : frame) {
    switch (column.source) {
      case Source::kStore:
        columns->AddStoreColumn(column.name, column.store_column);
        break;
      case Source::kSymbol:
        columns->AddSymbolColumn(column.name, series.Symbol());
        break;
      case Source::kDuration:
        columns->AddDurationColumn(column.name, duration);
        break;
    }
  }
  return columns;
}

template <class Columns>
py::object CallGetDataFrame(const NumpySerialColumns<Columns>& columns, int32_t data_length) {
  py::module_ frames = py::module_::import(kDataFrameModule);
  return frames.attr("get_dataframe")(py::reinterpret_borrow<py::object>(columns.Names()),
                                      py::reinterpret_borrow<py::object>(columns.Arrays()), data_length);
}

template <class Series, class Columns, std::size_t Count>
py::object FrameOf(Series& series, const FrameColumn (&frame)[Count], int32_t duration) {
  auto* columns = static_cast<NumpySerialColumns<Columns>*>(series.Columns());
  if (columns == nullptr) {
    std::unique_ptr<NumpySerialColumns<Columns>> built = BuildColumns<Columns>(series, frame, duration);
    columns = built.get();
    series.AttachColumns(std::move(built));
  }
  return CallGetDataFrame(*columns, series.DataLength());
}

}  // namespace

py::object SeriesDataFrame(TickSerial& series) { return FrameOf<TickSerial, TickColumns>(series, kTickFrame, 0); }

py::object SeriesDataFrame(KlineSerial& series) {
  const auto duration_seconds = static_cast<int32_t>(series.DurationNs() / 1'000'000'000);
  return FrameOf<KlineSerial, KlineColumns>(series, kKlineFrame, duration_seconds);
}

}  // namespace LxKit2
