// The compiled part of the Python package nuv_bkgremoval: the argument
// checks that guard memory (dtype, shape, strides, writability), the
// whitening of arrays with the GIL released, and the command run in
// process.  The package's __init__.py gives it its public face.
#include <dlfcn.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "ArrayWhitening.h"
#include "CommandRun.h"
#include "ImageBkgRemoval.h"
#include "PageLayout.h"

namespace py = pybind11;

namespace {

using nuv::python::Background;
using nuv::python::PageLayout;
using nuv::python::WhiteningChoice;

std::string ShapeText(const py::array& array) {
  std::string text = "(";
  for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
    if (axis > 0) text += ", ";
    text += std::to_string(array.shape(axis));
  }
  return text + (array.ndim() == 1 ? ",)" : ")");
}

// The layout of an array that holds a page, after the checks that make
// every address inside it valid: uint8, (H, W) or (H, W, 3), not empty,
// sides that fit the engine's 32-bit sizes.
PageLayout PageOf(const py::array& array, const char* name) {
  const py::dtype dtype = array.dtype();
  if (dtype.kind() != 'u' || dtype.itemsize() != 1) {
    throw py::value_error(std::string(name) + " must hold uint8 samples, not " +
                          py::str(static_cast<py::object>(dtype)).cast<std::string>());
  }
  const bool grey = array.ndim() == 2;
  if (!grey && !(array.ndim() == 3 && array.shape(2) == 3)) {
    throw py::value_error(std::string(name) +
                          " must have the shape (H, W) for grey or (H, W, 3) for RGB, not " +
                          ShapeText(array));
  }
  const py::ssize_t height = array.shape(0);
  const py::ssize_t width = array.shape(1);
  if (height == 0 || width == 0) {
    throw py::value_error(std::string(name) + " is empty: " + std::to_string(width) + "x" +
                          std::to_string(height) + " pixels");
  }
  constexpr py::ssize_t kLargestSide = std::numeric_limits<std::uint32_t>::max() / 3;
  if (height > kLargestSide || width > kLargestSide) {
    throw py::value_error(std::string(name) + " is too large for the engine: " +
                          std::to_string(width) + "x" + std::to_string(height) + " pixels");
  }
  PageLayout page;
  page.origin = static_cast<unsigned char*>(const_cast<void*>(array.data()));
  page.width = static_cast<std::uint32_t>(width);
  page.height = static_cast<std::uint32_t>(height);
  page.channels = grey ? 1 : 3;
  page.rowStep = array.strides(0);
  page.pixelStep = array.strides(1);
  page.sampleStep = grey ? 1 : array.strides(2);
  return page;
}

Background BackgroundNamed(const std::string& name) {
  if (name == "global") return Background::Global;
  if (name == "local") return Background::Local;
  if (name == "auto") return Background::Auto;
  throw py::value_error("background takes global, local or auto, not \"" + name + "\"");
}

std::optional<int> CheckedStrength(std::optional<int> strength) {
  if (strength && (*strength < CImageBkgRemoval::MIN_BACKGROUND_STRENGTH ||
                   *strength > CImageBkgRemoval::MAX_BACKGROUND_STRENGTH)) {
    throw py::value_error("strength takes auto or a whole number from -100 to 100, not " +
                          std::to_string(*strength));
  }
  return strength;
}

unsigned int CheckedDpi(long dpi) {
  if (dpi < 0 || dpi > 1000000) {
    throw py::value_error("dpi takes 0 (unknown) or a positive resolution, not " +
                          std::to_string(dpi));
  }
  return static_cast<unsigned int>(dpi);
}

py::tuple ChoiceTuple(const WhiteningChoice& choice) {
  return py::make_tuple(choice.strength, choice.local ? "local" : "global");
}

// A new C-ordered page of the image's shape, made only once the image is
// known to be one the engine takes, so that a page too large is refused
// rather than allocated first.
py::array NewPageFor(const py::array& image, const PageLayout& source) {
  nuv::python::CheckPageSize(source);
  std::vector<py::ssize_t> shape{image.shape(0), image.shape(1)};
  if (source.channels == 3) shape.push_back(3);
  return py::array_t<std::uint8_t>(shape);
}

// The layout of out, checked to be writable and of the image's shape.
PageLayout TargetOf(const py::array& out, const py::array& image, const PageLayout& source) {
  if (!out.writeable()) throw py::value_error("out is read-only");
  const PageLayout target = PageOf(out, "out");
  if (target.width != source.width || target.height != source.height ||
      target.channels != source.channels) {
    throw py::value_error("out must have the image's shape " + ShapeText(image) + ", not " +
                          ShapeText(out));
  }
  return target;
}

// Returns (strength, 'global' or 'local', the page written): out, or a new
// page where out is None.
py::tuple Whiten(const py::array& image, const std::optional<py::array>& out,
                 std::optional<int> strength, const std::string& background, long dpi) {
  const PageLayout source = PageOf(image, "image");
  if (out) TargetOf(*out, image, source);
  const std::optional<int> checked = CheckedStrength(strength);
  const Background mode = BackgroundNamed(background);
  const unsigned int resolution = CheckedDpi(dpi);
  const py::array written = out ? *out : NewPageFor(image, source);
  const PageLayout target = TargetOf(written, image, source);
  WhiteningChoice choice;
  {
    py::gil_scoped_release released;
    choice = nuv::python::WhitenPage(source, target, checked, mode, resolution);
  }
  return py::make_tuple(choice.strength, choice.local ? "local" : "global", written);
}

py::tuple Choose(const py::array& image, std::optional<int> strength, const std::string& background,
                 long dpi) {
  const PageLayout source = PageOf(image, "image");
  const std::optional<int> checked = CheckedStrength(strength);
  const Background mode = BackgroundNamed(background);
  const unsigned int resolution = CheckedDpi(dpi);
  WhiteningChoice choice;
  {
    py::gil_scoped_release released;
    choice = nuv::python::ChooseWhitening(source, checked, mode, resolution);
  }
  return ChoiceTuple(choice);
}

// A word of a command line or a path, as the file system spells it: a str
// through Python's file system encoding, which gives back the bytes that
// were not UTF-8 from their surrogate escapes (os.fsdecode's names of such
// files), a bytes object as it is.
std::string FileSystemBytes(const py::handle& word) {
  std::string bytes;
  if (PyUnicode_Check(word.ptr())) {
    const py::bytes encoded =
        py::reinterpret_steal<py::bytes>(PyUnicode_EncodeFSDefault(word.ptr()));
    if (!encoded) throw py::error_already_set();
    bytes = encoded;
  } else if (PyBytes_Check(word.ptr())) {
    bytes = word.cast<std::string>();
  } else {
    throw py::type_error("a command word is str or bytes, not " +
                         py::str(py::type::handle_of(word).attr("__name__")).cast<std::string>());
  }
  // A NUL would end the word on the command's side, naming another file
  // ("kept.png\0.new" would be kept.png): refused, as Python's own file
  // functions refuse it.
  if (bytes.find('\0') != std::string::npos) {
    throw py::value_error("embedded null byte in " + py::repr(word).cast<std::string>());
  }
  return bytes;
}

std::vector<std::string> FileSystemWords(const py::sequence& words) {
  std::vector<std::string> bytes;
  for (const py::handle word : words) bytes.push_back(FileSystemBytes(word));
  return bytes;
}

// The command's text, which names files as the file system spells them,
// as os.fsdecode gives it: bytes that are not UTF-8 become surrogate
// escapes rather than an error after the work is done.
py::str FileSystemText(const std::string& text) {
  PyObject* decoded =
      PyUnicode_DecodeFSDefaultAndSize(text.data(), static_cast<py::ssize_t>(text.size()));
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

py::list FileSystemTexts(const std::vector<std::string>& texts) {
  py::list decoded;
  for (const std::string& text : texts) decoded.append(FileSystemText(text));
  return decoded;
}

// The file of the shared module that this extension is linked against: the
// command's runs load it as their script plug-in, as the programs load it
// from beside themselves.
std::string ModulePath() {
  Dl_info info{};
  if (dladdr(static_cast<const void*>(&CImageBkgRemoval::DEFAULT_BLOCK_SIZE), &info) == 0 ||
      info.dli_fname == nullptr) {
    return std::string();
  }
  return info.dli_fname;
}

py::tuple OutcomeTuple(const nuv::python::CommandOutcome& outcome) {
  return py::make_tuple(FileSystemTexts(outcome.lines), FileSystemTexts(outcome.problems),
                        outcome.filesFailed);
}

py::tuple RunCommand(const py::sequence& words) {
  const std::vector<std::string> bytes = FileSystemWords(words);
  const std::string module = ModulePath();
  nuv::python::CommandOutcome outcome;
  {
    py::gil_scoped_release released;
    outcome = nuv::python::RunCommand(bytes, module);
  }
  return OutcomeTuple(outcome);
}

nuv::python::PlannedJob PlannedJobOf(const py::tuple& job) {
  if (job.size() != 4) throw py::value_error("a job is (input, output, output type, overwrites)");
  return nuv::python::PlannedJob{FileSystemBytes(job[0]), FileSystemBytes(job[1]),
                                 FileSystemBytes(job[2]), job[3].cast<bool>()};
}

py::list JobTuples(const std::vector<nuv::python::PlannedJob>& jobs) {
  py::list tuples;
  for (const nuv::python::PlannedJob& job : jobs) {
    tuples.append(py::make_tuple(FileSystemText(job.input), FileSystemText(job.output),
                                 FileSystemText(job.outputType), job.overwrites));
  }
  return tuples;
}

py::tuple PlanCommand(const py::sequence& words) {
  const std::vector<std::string> bytes = FileSystemWords(words);
  nuv::python::CommandPlan plan;
  {
    py::gil_scoped_release released;
    plan = nuv::python::PlanCommand(bytes);
  }
  return py::make_tuple(JobTuples(plan.jobs), JobTuples(plan.skipped),
                        FileSystemTexts(plan.problems), plan.filesFailed);
}

py::tuple RunCommandJobs(const py::sequence& words, const std::vector<py::tuple>& jobs) {
  const std::vector<std::string> bytes = FileSystemWords(words);
  std::vector<nuv::python::PlannedJob> planned;
  for (const py::tuple& job : jobs) planned.push_back(PlannedJobOf(job));
  const std::string module = ModulePath();
  nuv::python::CommandOutcome outcome;
  {
    py::gil_scoped_release released;
    outcome = nuv::python::RunCommandJobs(bytes, planned, module);
  }
  return OutcomeTuple(outcome);
}

py::list PageImagesLeft(const py::sequence& words, const py::tuple& job) {
  const std::vector<std::string> bytes = FileSystemWords(words);
  const nuv::python::PlannedJob planned = PlannedJobOf(job);
  std::vector<std::string> left;
  {
    py::gil_scoped_release released;
    left = nuv::python::PageImagesLeft(bytes, planned);
  }
  return FileSystemTexts(left);
}

void WriteReplacing(const py::handle& target, const py::bytes& data) {
  const std::string path = FileSystemBytes(target);
  std::string bytes = data;
  py::gil_scoped_release released;
  nuv::python::WriteReplacing(path, bytes);
}

// Raises `type` with a message of the command's, which may name files that
// are not UTF-8.  Throws nothing: it runs in the exception translator.
void SetCommandError(PyObject* type, const char* message) {
  PyObject* text = PyUnicode_DecodeFSDefault(message);
  if (text == nullptr) return;  // the decoding's own error stands
  PyErr_SetObject(type, text);
  Py_DECREF(text);
}

}  // namespace

PYBIND11_MODULE(_native, m) {
  m.doc() = "The compiled part of nuv_bkgremoval; use the package's functions instead.";
  py::register_exception_translator([](std::exception_ptr error) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const nuv::python::PageRefused& refused) {
      PyErr_SetString(PyExc_ValueError, refused.what());
    } catch (const nuv::python::CommandUsageError& usage) {
      SetCommandError(PyExc_ValueError, usage.what());
    } catch (const nuv::python::CommandStartError& start) {
      SetCommandError(PyExc_OSError, start.what());
    }
  });
  m.def("whiten", &Whiten, py::arg("image"), py::arg("out"), py::arg("strength"),
        py::arg("background"), py::arg("dpi"),
        "Whitens image into out, or into a new page where out is None; returns (strength, "
        "'global' or 'local', the page written).");
  m.def("choose", &Choose, py::arg("image"), py::arg("strength"), py::arg("background"),
        py::arg("dpi"), "The (strength, 'global' or 'local') that whiten would use.");
  m.def("run_command", &RunCommand, py::arg("words"),
        "Runs bkgremoval with words in this process; returns (lines, problems, files_failed).");
  m.def("plan_command", &PlanCommand, py::arg("words"),
        "The plan of bkgremoval with words: (jobs, skipped, problems, files_failed), each job "
        "(input, output, output type, overwrites).");
  m.def("run_command_jobs", &RunCommandJobs, py::arg("words"), py::arg("jobs"),
        "Runs planned jobs with the options in words; returns (lines, problems, files_failed).");
  m.def("page_images_left", &PageImagesLeft, py::arg("words"), py::arg("job"),
        "The names of the job's existing page images that the options leave as they are.");
  m.def("write_replacing", &WriteReplacing, py::arg("target"), py::arg("data"),
        "Writes data to target by the command's rules for outputs.");
  m.def("command_usage", &nuv::python::CommandUsageText, "bkgremoval's --help text.");
  m.def("module_path", &ModulePath, "The shared module's file.");
}
