"""The tree's own build backend: what it reads of pyproject.toml and what it packs. The CMake
build itself is left out here (the module is stood in for); scripts/test.sh installs with pip."""

import base64
import hashlib
import importlib.util
import pathlib
import sys
import sysconfig
import tarfile
import zipfile

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture
def backend():
    spec = importlib.util.spec_from_file_location("pip_backend", ROOT / "zunta_py/pip_backend.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.mark.parametrize(
    "text, expected",
    [
        ('[project]\nname = "a"\nversion = "1"\n', {"name": "a", "version": "1"}),
        (
            '[build-system]\nrequires = []\n# note\n[project]\n\nname = "a = b"\n[tool.x]\nk = 1\n',
            {"name": "a = b"},
        ),
        ('[project]\ndependencies = ["x"]\n', "pyproject.toml:2:"),
        ('[project]\nname = "a\\"b"\n', "pyproject.toml:2:"),
        ("[project]\nname\n", "pyproject.toml:2:"),
    ],
)
def test_reads_the_project_table_or_names_the_line_it_cannot(backend, text, expected):
    if isinstance(expected, dict):
        assert backend.project_table(text) == expected
    else:
        with pytest.raises(ValueError, match=expected):
            backend.project_table(text)


def test_the_tag_names_the_running_interpreter(backend):
    version, abi, platform = backend.wheel_tag().split("-")
    digits = f"{sys.version_info[0]}{sys.version_info[1]}"
    assert version == f"cp{digits}"
    assert abi == f"cp{digits}{sys.abiflags}"
    assert platform == sysconfig.get_platform().replace("-", "_").replace(".", "_")


def test_the_wheel_holds_the_module_and_a_record_of_it(backend, tmp_path, monkeypatch):
    module = tmp_path / "zunta_py.cpython-3x.so"
    module.write_bytes(b"\x7fELF stand-in")
    monkeypatch.setattr(backend, "build_module", lambda tag: module)

    name = backend.build_wheel(str(tmp_path))
    assert name == f"zunta_py-0.1.0-{backend.wheel_tag()}.whl"
    with zipfile.ZipFile(tmp_path / name) as wheel:
        files = {entry: wheel.read(entry) for entry in wheel.namelist()}
    info = "zunta_py-0.1.0.dist-info"
    assert set(files) == {module.name, f"{info}/METADATA", f"{info}/WHEEL", f"{info}/RECORD"}
    assert files[module.name] == module.read_bytes()
    assert f"Tag: {backend.wheel_tag()}\n" in files[f"{info}/WHEEL"].decode()
    metadata = files[f"{info}/METADATA"].decode()
    for line in ("Name: zunta_py", "Version: 0.1.0", "Requires-Python: >=3.10"):
        assert line in metadata.splitlines()
    assert metadata.endswith((ROOT / "README.md").read_text(encoding="utf-8"))

    record = files[f"{info}/RECORD"].decode().splitlines()
    assert f"{info}/RECORD,," in record
    for line in record:
        path, digest, size = line.split(",")
        if path.endswith("RECORD"):
            continue
        data = files[path]
        expected = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        assert (digest, size) == (f"sha256={expected}", str(len(data)))


def test_the_editable_wheel_puts_the_build_directory_on_the_path(backend, tmp_path, monkeypatch):
    module = tmp_path / "build" / "zunta_py.cpython-3x.so"
    module.parent.mkdir()
    module.write_bytes(b"\x7fELF stand-in")
    monkeypatch.setattr(backend, "build_module", lambda tag: module)

    name = backend.build_editable(str(tmp_path))
    with zipfile.ZipFile(tmp_path / name) as wheel:
        names = set(wheel.namelist())
        pth = wheel.read("zunta_py_editable.pth").decode()
    assert module.name not in names
    assert pth == f"{module.parent}\n"


def test_the_source_archive_holds_the_sources_and_no_build_products(backend, tmp_path):
    name = backend.build_sdist(str(tmp_path))
    with tarfile.open(tmp_path / name) as archive:
        names = {member.name.split("/", 1)[1] for member in archive.getmembers()}
    for wanted in ("PKG-INFO", "pyproject.toml", "CMakeLists.txt", "zunta_py/pip_backend.py",
                   "zunta/src/evaluator.cpp", ".gitignore"):
        assert wanted in names
    assert not [
        name for name in names
        if name.startswith(("build/", ".git/")) or name == ".git" or "__pycache__" in name
    ]
