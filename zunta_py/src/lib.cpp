// zunta_py: the Python face of the language. One class, `State`, holding one function table;
// its one method, `apply`, runs a program text against that table and returns the results as a
// flat Python list.
//
// Written straight on the C API. Every C entry point runs its body through `entry_point`, which
// turns whatever the body throws into a pending Python exception and a NULL result, so no C++
// exception ever reaches the interpreter. Python errors travel up the C++ stack as
// `PythonError` (the exception taken out of the interpreter), language failures as
// `zunta::Failure`. The interpreter lock is held by the caller for the whole of every entry
// point and is never released here.
//
// A long apply still answers Ctrl-C: the core polls the interrupt check installed here, which
// runs the interpreter's signal handlers. That is the one way Python code can run inside a
// call; a handler's exception stops the call as `zunta::Interrupted` and reaches the caller.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstring>
#include <exception>
#include <new>
#include <source_location>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "evaluator.hpp"
#include "failure.hpp"
#include "interrupt.hpp"
#include "limits.hpp"
#include "stdlib.hpp"
#include "table.hpp"
#include "text.hpp"
#include "token.hpp"

namespace {

// An owned reference: one Py_DECREF when it goes, so every error path releases what it made.
class Ref {
 public:
  Ref() = default;
  static Ref steal(PyObject* object) {
    Ref ref;
    ref.object_ = object;
    return ref;
  }
  static Ref borrow(PyObject* object) {
    Py_XINCREF(object);
    return steal(object);
  }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Py_XDECREF(object_); }

  PyObject* get() const { return object_; }
  // Hands the reference to the caller (to Python, or into a stolen slot).
  PyObject* release() { return std::exchange(object_, nullptr); }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  PyObject* object_ = nullptr;
};

// A Python exception taken out of the interpreter, carried up the C++ stack and made pending
// again at the entry point. Taking it out keeps the interpreter's error state clean while the
// references made on the way are released.
class PythonError {
 public:
  // Takes the pending exception; a SystemError when none is pending.
  static PythonError fetch() {
    PythonError error;
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr) {
      PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
      PyErr_Fetch(&type, &value, &traceback);
    }
    // An instance, not a bare type and argument, so that describe() shows the real exception.
    PyErr_NormalizeException(&type, &value, &traceback);
    error.type_ = Ref::steal(type);
    error.value_ = Ref::steal(value);
    error.traceback_ = Ref::steal(traceback);
    return error;
  }

  bool is(PyObject* exception_type) const {
    return PyErr_GivenExceptionMatches(type_.get(), exception_type) != 0;
  }

  void restore() && { PyErr_Restore(type_.release(), value_.release(), traceback_.release()); }

  // "<type>: <value> (traceback: <traceback>)", each part as its repr.
  std::string describe() const {
    std::string text = repr_text(type_.get());
    text += ": ";
    text += repr_text(value_.get());
    text += " (traceback: ";
    text += repr_text(traceback_.get());
    text += ')';
    return text;
  }

 private:
  static std::string repr_text(PyObject* object) {
    if (object == nullptr) return "None";
    Ref repr = Ref::steal(PyObject_Repr(object));
    Py_ssize_t size = 0;
    const char* utf8 = repr ? PyUnicode_AsUTF8AndSize(repr.get(), &size) : nullptr;
    if (utf8 == nullptr) {
      PyErr_Clear();
      return "<unprintable>";
    }
    return std::string(utf8, static_cast<std::size_t>(size));
  }

  Ref type_, value_, traceback_;
};

[[noreturn]] void raise_pending() {
  throw PythonError::fetch();
}

// Raises `type` with the text `message` as its one argument.
[[noreturn]] void raise_python(PyObject* type, std::string_view message) {
  Ref text = Ref::steal(
      PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  if (text) PyErr_SetObject(type, text.get());
  raise_pending();
}

// A C-API call that must make a new object came back empty: the interpreter's error is printed
// and the call fails in the language's way.
Ref made(PyObject* object, std::source_location where = std::source_location::current()) {
  if (object == nullptr) {
    PyErr_Print();
    zunta::fail("Python API call failed", where);
  }
  return Ref::steal(object);
}

Ref make_str(std::string_view text, std::source_location where = std::source_location::current()) {
  return made(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())),
              where);
}

// The failure class, derived directly from BaseException, made once per process.
PyObject* failure_class = nullptr;

PyObject* get_failure_class() {
  if (failure_class == nullptr) {
    failure_class = PyErr_NewException("zunta_py.Failure", PyExc_BaseException, nullptr);
  }
  return failure_class;
}

void raise_failure(const std::string& message) noexcept {
  PyObject* type = get_failure_class();
  if (type == nullptr) return;  // the error of making the class is pending
  // A message quotes program text; should it ever hold broken UTF-8, the failure still arrives.
  Ref text = Ref::steal(
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (text) PyErr_SetObject(type, text.get());
}

// Runs `body` (which returns a Ref) and turns anything it throws into the pending exception.
// Returns the new reference for the caller, or NULL with an exception pending.
template <class Body>
PyObject* entry_point(Body&& body) noexcept {
  try {
    return body().release();
  } catch (PythonError& error) {
    std::move(error).restore();
  } catch (const zunta::Failure& failure) {
    // The report on standard error was written where the failure arose.
    raise_failure(failure.message());
  } catch (const zunta::Interrupted&) {
    // The exception of the signal handler that stopped the call is pending.
    if (PyErr_Occurred() == nullptr) {
      PyErr_SetString(PyExc_SystemError, "zunta_py: interrupted without an exception");
    }
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& error) {
    PyErr_Format(PyExc_SystemError, "zunta_py: internal error: %s", error.what());
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "zunta_py: internal error");
  }
  return nullptr;
}

// --- The State class -------------------------------------------------------------------------

struct StateObject {
  PyObject ob_base;  // the object header, as PyObject_HEAD lays it out
  // 0 when free, -1 while an apply holds the object. Only touched under the interpreter lock.
  Py_ssize_t borrow_flag;
  zunta::FunctionTable table;
};

PyObject* state_type = nullptr;

PyObject* apply_trampoline(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames);
PyObject* new_state_trampoline(PyTypeObject* subtype, PyObject* args, PyObject* kwargs);
void dealloc_state(PyObject* self);

PyMethodDef state_methods[] = {
    {"apply", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(apply_trampoline)),
     METH_FASTCALL | METH_KEYWORDS, ""},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot state_slots[] = {
    {Py_tp_base, &PyBaseObject_Type},
    {Py_tp_new, reinterpret_cast<void*>(new_state_trampoline)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_state)},
    {Py_tp_methods, state_methods},
    {0, nullptr},
};

// No Py_TPFLAGS_BASETYPE: Python refuses subclasses. No GC: the object holds no Python object.
PyType_Spec state_spec = {
    "builtins.State", static_cast<int>(sizeof(StateObject)), 0, Py_TPFLAGS_DEFAULT, state_slots,
};

// Null with a Python error pending when the class cannot be built.
PyObject* get_state_type() {
  if (state_type == nullptr) state_type = PyType_FromSpec(&state_spec);
  return state_type;
}

Ref allocate_state(zunta::FunctionTable table, PyTypeObject* subtype) {
  allocfunc alloc = subtype->tp_alloc != nullptr ? subtype->tp_alloc : PyType_GenericAlloc;
  PyObject* object = alloc(subtype, 0);
  if (object == nullptr) raise_pending();  // the table is dropped on the way out
  auto* state = reinterpret_cast<StateObject*>(object);
  state->borrow_flag = 0;
  new (&state->table) zunta::FunctionTable(std::move(table));
  return Ref::steal(object);
}

// The arguments are ignored: State() accepts anything.
PyObject* new_state_trampoline(PyTypeObject* subtype, PyObject*, PyObject*) {
  return entry_point([&] { return allocate_state(zunta::FunctionTable(), subtype); });
}

void dealloc_state(PyObject* self) {
  auto* state = reinterpret_cast<StateObject*>(self);
  PyTypeObject* type = Py_TYPE(self);
  state->table.~FunctionTable();
  type->tp_free(self);
  // An instance of a heap type holds a reference to its type.
  Py_DECREF(type);
}

// --- apply -----------------------------------------------------------------------------------

// The __qualname__ of the object's type, for argument messages.
std::string type_qualname(PyObject* object) {
  PyTypeObject* type = Py_TYPE(object);
  Ref name = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__qualname__"));
  Py_ssize_t size = 0;
  const char* utf8 =
      name && PyUnicode_Check(name.get()) ? PyUnicode_AsUTF8AndSize(name.get(), &size) : nullptr;
  if (utf8 == nullptr) {
    PyErr_Clear();
    return type->tp_name;
  }
  return std::string(utf8, static_cast<std::size_t>(size));
}

[[noreturn]] void raise_conversion_error(PyObject* object, std::string_view prefix,
                                         std::string_view target) {
  std::string message(prefix);
  message += '\'';
  message += type_qualname(object);
  message += "' object cannot be converted to '";
  message += target;
  message += '\'';
  raise_python(PyExc_TypeError, message);
}

// Exclusive hold on a State for one apply; released on every exit.
class Borrow {
 public:
  explicit Borrow(StateObject* state) : state_(state) {
    if (state_->borrow_flag != 0) raise_python(PyExc_RuntimeError, "Already borrowed");
    state_->borrow_flag = -1;
  }
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;
  ~Borrow() { state_->borrow_flag = 0; }

 private:
  StateObject* state_;
};

bool is_name(PyObject* name, std::string_view expected) {
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(name, &size);
  if (utf8 == nullptr) {
    PyErr_Clear();  // a name that is not valid UTF-8 is some other name
    return false;
  }
  return std::string_view(utf8, static_cast<std::size_t>(size)) == expected;
}

// Matches the call against the one parameter `code`; returns the object given for it.
PyObject* match_code_argument(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (nargs > 1) {
    raise_python(PyExc_TypeError, "State.apply() takes 1 positional arguments but " +
                                      std::to_string(nargs) + " were given");
  }
  PyObject* code = nargs == 1 ? args[0] : nullptr;
  Py_ssize_t keywords = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t i = 0; i < keywords; ++i) {
    PyObject* name = PyTuple_GET_ITEM(kwnames, i);
    if (!is_name(name, "code")) {
      // %U keeps a name that has no UTF-8 form as the interpreter would print it.
      PyErr_Format(PyExc_TypeError, "State.apply() got an unexpected keyword argument '%U'", name);
      raise_pending();
    }
    if (code != nullptr) {
      raise_python(PyExc_TypeError, "State.apply() got multiple values for argument 'code'");
    }
    code = args[nargs + i];
  }
  if (code == nullptr) {
    raise_python(PyExc_TypeError, "State.apply() missing 1 required positional argument: 'code'");
  }
  return code;
}

std::string code_text(PyObject* code) {
  if (!PyUnicode_Check(code)) raise_conversion_error(code, "argument 'code': ", "PyString");
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(code, &size);
  if (utf8 == nullptr) raise_pending();  // a lone surrogate: the interpreter's own error
  return std::string(utf8, static_cast<std::size_t>(size));
}

// --- Result conversion -----------------------------------------------------------------------

void append_item(PyObject* list, Ref item) {
  if (PyList_Append(list, item.get()) != 0) {
    zunta::fail("appending to the result list failed: " + PythonError::fetch().describe());
  }
}

std::string range_text(const zunta::ParameterRange& range) {
  switch (range.kind) {
    case zunta::RangeKind::Full:
      return std::to_string(range.start) + "..=" + std::to_string(range.end);
    case zunta::RangeKind::To:
      return ".." + std::to_string(range.start);
    case zunta::RangeKind::From:
      return std::to_string(range.end) + "..";
  }
  return {};
}

// One result's conversion. A text shared by many tokens (`expand` copies only the reference)
// becomes one `str`, taken again for every occurrence; lists are never shared, so every group
// occurrence becomes a list of its own.
class Converter {
 public:
  // Fails before anything is made when the result would make more than kMaxResultObjects.
  static void check_size(const zunta::ProgramResult& result);

  // `repeated`: whether `tokens` occur more than once in the result, as a group's tokens may.
  void push_tokens(PyObject* list, const zunta::TokenList& tokens, bool repeated) {
    for (const zunta::Token& token : tokens) append_item(list, python_form(token, repeated));
  }

 private:
  Ref python_form(const zunta::Token& token, bool repeated);
  Ref shared_str(const zunta::Token& token);

  // The token is kept so that its payload, whose address is the key, lives as long as the
  // entry, and stays shared: the result's own tokens are dropped statement by statement.
  struct SharedStr {
    zunta::Token token;
    Ref str;
  };
  std::unordered_map<const void*, SharedStr> strs_;
};

void Converter::check_size(const zunta::ProgramResult& result) {
  zunta::ExpandedSizes sizes;
  std::uint64_t objects = 0;
  for (const zunta::TokenList& tokens : result) {
    objects = zunta::saturating_add(objects, sizes.tokens(tokens));
  }
  if (objects > zunta::kMaxResultObjects) {
    zunta::fail("result size check failed: a result may hold at most " +
                std::to_string(zunta::kMaxResultObjects) +
                " items, those of nested lists included; this one would hold " +
                zunta::size_decimal(objects));
  }
}

Ref Converter::shared_str(const zunta::Token& token) {
  const void* payload = token.payload_identity();
  auto found = strs_.find(payload);
  if (found == strs_.end()) {
    Ref str = make_str(token.text());
    found = strs_.emplace(payload, SharedStr{token, std::move(str)}).first;
  }
  return Ref::borrow(found->second.str.get());
}

Ref Converter::python_form(const zunta::Token& token, bool repeated) {
  using zunta::TokenKind;
  switch (token.kind()) {
    case TokenKind::Value:
      return made(PyFloat_FromDouble(token.number()));
    case TokenKind::Function:
    case TokenKind::FunctionLiteral:
      return make_str(zunta::builtin_name(token.builtin()));
    case TokenKind::Container:
    case TokenKind::ContainerLiteral:
    case TokenKind::Atom:
      // A text that occurs once needs no entry: most words of a result are their own.
      return repeated || token.payload_is_shared() ? shared_str(token) : make_str(token.text());
    case TokenKind::Special:
      return make_str(token.text());
    case TokenKind::Char: {
      std::string utf8;
      zunta::append_utf8(token.character(), utf8);
      return make_str(utf8);
    }
    case TokenKind::Parameter:
      return make_str(range_text(token.range()));
    case TokenKind::Group: {
      // The core bounds group nesting, so this recursion is bounded too.
      Ref inner = made(PyList_New(0));
      push_tokens(inner.get(), token.tokens(), repeated || token.payload_is_shared());
      return inner;
    }
  }
  zunta::fail("unknown token kind " + std::to_string(static_cast<int>(token.kind())));
}

// Takes the result over: each statement's tokens are dropped once they are converted.
void push_result(PyObject* list, zunta::ProgramResult result) {
  Converter::check_size(result);
  Converter converter;
  for (zunta::TokenList& tokens : result) {
    converter.push_tokens(list, tokens, false);
    zunta::TokenList().swap(tokens);
  }
}

Ref run_apply(zunta::FunctionTable& table, const std::string& text) {
  Ref list = made(PyList_New(0));
  push_result(list.get(), zunta::run_program(table, text));
  return list;
}

Ref handle_apply(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* type = get_state_type();
  if (type == nullptr) raise_pending();
  if (Py_TYPE(self) != reinterpret_cast<PyTypeObject*>(type) &&
      !PyType_IsSubtype(Py_TYPE(self), reinterpret_cast<PyTypeObject*>(type))) {
    raise_conversion_error(self, "", "State");
  }
  auto* state = reinterpret_cast<StateObject*>(self);
  Borrow borrow(state);
  PyObject* code = match_code_argument(args, nargs, kwnames);
  std::string text = code_text(code);
  return run_apply(state->table, text);
}

PyObject* apply_trampoline(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  return entry_point([&] { return handle_apply(self, args, nargs, kwnames); });
}

// --- Module start-up -------------------------------------------------------------------------

// The core's interrupt check: runs the handlers of signals that came in (the interpreter runs
// them only on its main thread; elsewhere this does nothing). A handler that raised, as the
// default SIGINT handler does with KeyboardInterrupt, leaves its exception pending.
bool signal_handler_raised() {
  return PyErr_CheckSignals() != 0;
}

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "zunta_py",
    "",  // an empty docstring, not an absent one
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The module's __all__, made (empty) when the module has none.
Ref module_all(PyObject* module) {
  Ref name = make_str("__all__");
  PyObject* all = PyObject_GetAttr(module, name.get());
  if (all != nullptr) return Ref::steal(all);
  PythonError error = PythonError::fetch();
  if (!error.is(PyExc_AttributeError)) throw error;
  Ref fresh = made(PyList_New(0));
  if (PyObject_SetAttr(module, name.get(), fresh.get()) != 0) raise_pending();
  return fresh;
}

void add_state_class(PyObject* module) {
  PyObject* type = get_state_type();
  if (type == nullptr) {
    PyErr_PrintEx(0);
    zunta::fail("An error occurred while initializing class State");
  }
  Ref all = module_all(module);
  Ref class_name = make_str("State");
  if (PyList_Append(all.get(), class_name.get()) != 0) {
    zunta::fail("could not append __name__ to __all__: " + PythonError::fetch().describe());
  }
  if (PyObject_SetAttr(module, class_name.get(), type) != 0) raise_pending();
}

// The failure class as the module attribute `Failure`, so that callers can catch it by name.
void add_failure_class(PyObject* module) {
  PyObject* type = get_failure_class();
  if (type == nullptr) raise_pending();
  if (PyObject_SetAttrString(module, "Failure", type) != 0) raise_pending();
}

Ref create_module() {
  PyObject* module = PyModule_Create2(&module_definition, PYTHON_API_VERSION);
  if (module == nullptr) raise_pending();
  return Ref::steal(module);
}

}  // namespace

PyMODINIT_FUNC PyInit_zunta_py() {
  return entry_point([] {
    Ref module = create_module();
    add_state_class(module.get());
    add_failure_class(module.get());
    zunta::install_interrupt_check(&signal_handler_raised);
    return module;
  });
}
