"""Reads an export back with the reader people use for its format and compares
every value and the time base with what the loader delivered.

usage: read_back.py FORMAT OUTPUT EXPECT_DIR
EXPECT_DIR holds expect.json (the description) and CHn.u8 (the loader's codes).
Exits 0 when everything matches; prints what differs otherwise."""
import json
import os
import re
import shutil
import subprocess
import sys
import zipfile

import numpy as np


def expectations(folder):
    with open(os.path.join(folder, "expect.json")) as f:
        d = json.load(f)
    d["source"] = bytes.fromhex(d["source_hex"])
    d["folder"] = folder
    for ch in d["channels"]:
        ch["codes"] = np.fromfile(os.path.join(folder, ch["name"] + ".u8"), dtype=np.uint8)
        assert ch["codes"].size == ch["count"], "expectation files disagree"
        ch["values"] = (ch["codes"].astype(np.int64) - ch["y_ref"] - ch["y_or"]).astype(np.float64) * ch["y_inc"]
        ch["time_origin"] = ch["x_or"] + float(d["first"]) * ch["x_inc"]
        ch["times"] = ch["x_or"] + (d["first"] + np.arange(ch["count"], dtype=np.int64)).astype(np.float64) * ch["x_inc"]
    return d


def same(what, got, want):
    got = np.asarray(got)
    if got.shape != np.shape(want) or not np.array_equal(got, want):
        bad = np.flatnonzero(got.reshape(-1) != np.asarray(want).reshape(-1))[:5] if got.size == np.size(want) else []
        raise AssertionError(f"{what}: got {got.dtype}{got.shape} differs from {np.shape(want)} at {list(bad)}")


def content(d, ch):
    return ch["codes"] if d["raw"] else ch["values"]


def is_utf8(data):
    """Strict UTF-8, as the tool judges names (no surrogates, no overlong forms)."""
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def mat_text(data):
    """The text MATLAB's char of a name holds: each byte that is not UTF-8 and
    each character beyond U+FFFF as U+FFFD."""
    text = "".join(c if ord(c) < 0xD800 or 0xE000 <= ord(c) <= 0xFFFF else "\ufffd"
                   for c in data.decode("utf-8", "surrogateescape"))
    return text


def check_mat_source(text, stored_bytes, source):
    """sourceFile is the name as text; sourceFileBytes its exact bytes
    exactly when the text cannot hold them."""
    assert text == mat_text(source), (text, source)
    exact = is_utf8(source) and text == source.decode("utf-8")
    assert (stored_bytes is None) == exact, (stored_bytes, source)
    assert stored_bytes is None or stored_bytes == source, (stored_bytes, source)


# The attributes of a channel's variable, in HDF5 and in every reader's dataset.
CHANNEL_ATTRIBUTES = ["units", "long_name", "unit", "scaling", "yRef", "yOr", "yInc", "xOr", "xInc", "sampleRate"]


def expected_dataset(d):
    """The loader's values and time base as a Dataset, where the package cannot
    load the loaders (a sanitized build): its attributes are those the
    expectations hold."""
    import xarray as xr
    dimension = "time" if len({(c["x_inc"], c["x_or"], c["count"]) for c in d["channels"]}) == 1 else None
    variables, coords = {}, {}
    for ch in d["channels"]:
        dim = dimension or "time_" + ch["name"]
        variables[ch["name"]] = xr.Variable((dim,), ch["values"], {
            "units": ch["unit"], "long_name": ch["name"], "yRef": ch["y_ref"], "yOr": ch["y_or"],
            "yInc": ch["y_inc"], "xOr": ch["x_or"], "xInc": ch["x_inc"]})
        coords[dim] = xr.Variable((dim,), ch["times"], {"units": "s", "long_name": "time", "axis": "T"})
    return xr.Dataset(variables, coords=coords)


def backend_dataset(d):
    """The package's own xarray backend on the waveform file, cut to the export's window."""
    if not os.environ.get("OSTREL_WFM_PYTHON"):
        return expected_dataset(d)
    sys.path.insert(0, os.environ["OSTREL_WFM_PYTHON"])
    from ostrel_wfm.xarray_backend import open_wfm_dataset
    # A copy: the exporting process still holds the file, which the package then refuses as busy.
    copy = os.path.join(d["folder"], "backend.wfm")
    shutil.copyfile(d["source"], copy)
    ds = open_wfm_dataset(copy, loader_dir=os.environ["OSTREL_WFM_LOADER_DIR"])
    names = [ch["name"] for ch in d["channels"]]
    return ds[names].isel({dim: slice(d["first"], d["first"] + d["channels"][0]["count"]) for dim in ds[names].dims
                           if dim.startswith("time")})


def check_netcdf_dataset(engine, path, d, mine):
    """xarray through a netCDF engine gives the dataset the package's backend gives."""
    import xarray as xr
    with xr.open_dataset(path, engine=engine) as ds:
        assert ds.attrs["Conventions"] == "CF-1.8", ds.attrs
        assert ds.attrs["family"] == d["family"] and ds.attrs["firstSample"] == d["first"], ds.attrs
        for ch in d["channels"]:
            name, var = ch["name"], ds[ch["name"]]
            assert var.dims == mine[name].dims, (engine, var.dims, mine[name].dims)
            want = mine[name].values
            if d["raw"]:
                # Decoded from scale_factor and add_offset: code * yInc - (yRef + yOr) * yInc,
                # within rounding of the exact value; the codes themselves are exact.
                bound = 4 * np.finfo(np.float64).eps * max(np.abs(want).max(initial=0), abs(var.encoding["add_offset"]))
                assert var.dtype == np.float64 and np.all(np.abs(var.values - want) <= bound), (engine, name)
                with xr.open_dataset(path, engine=engine, mask_and_scale=False) as codes:
                    same(f"{engine} codes of {name}", codes[name].values, ch["codes"])
            else:
                same(f"{engine} {name}", var.values, want)
            for key in (k for k in CHANNEL_ATTRIBUTES if k in mine[name].attrs):
                assert var.attrs[key] == mine[name].attrs[key], (engine, name, key, var.attrs[key], mine[name].attrs[key])
        for dim in ds.dims:
            if d["times"]:
                same(f"{engine} {dim}", ds[dim].values, mine[dim].values)
                for key in ["units", "long_name", "axis"]:
                    assert ds[dim].attrs[key] == mine[dim].attrs[key], (engine, dim, key)
            else:
                assert dim not in ds.coords, (engine, dim, "a coordinate without stored times")


def check_hdf5(path, d):
    import h5py
    with h5py.File(path, "r") as f:
        assert f.attrs["Conventions"] == "CF-1.8" and f.attrs["family"] == d["family"], dict(f.attrs)
        source = f.attrs["sourceFile"]
        # h5py gives bytes that are not UTF-8 back as str with surrogate escapes.
        assert (source.encode("utf-8", "surrogateescape") if isinstance(source, str) else source) == \
            os.path.abspath(d["source"]), (source, d["source"])
        # Marked UTF-8 exactly when it is, by the rule of the tool's JSON.
        cset = f.attrs.get_id("sourceFile").get_type().get_cset()
        assert (cset == h5py.h5t.CSET_UTF8) == is_utf8(d["source"]), (cset, d["source"])
        assert f.attrs["firstSample"] == d["first"]
        for ch in d["channels"]:
            ds = f[ch["name"]]
            assert ds.dtype == (np.uint8 if d["raw"] else np.float64), ds.dtype
            assert ds.chunks is not None, "not chunked"
            assert (ds.compression == "gzip") == d["compress"] == ds.shuffle, (ds.compression, ds.shuffle)
            same(ch["name"], ds[...], content(d, ch))
            for name, want in [("yRef", ch["y_ref"]), ("yOr", ch["y_or"]), ("yInc", ch["y_inc"]), ("xOr", ch["x_or"]),
                               ("xInc", ch["x_inc"]), ("units", ch["unit"]), ("long_name", ch["name"])]:
                assert ds.attrs[name] == want, (name, ds.attrs[name], want)
            assert ("scale_factor" in ds.attrs) == d["raw"] and "_FillValue" not in ds.attrs, dict(ds.attrs)
            # One shared time dimension, attached as the dimension scale of axis 0.
            assert [s.name for s in ds.dims[0].values()] == ["/time"], list(ds.dims[0].keys())
        assert ("CH1_time" not in f) and (f["time"].shape == (d["channels"][0]["count"],))
        if d["times"]:
            same("time", f["time"][...], d["channels"][0]["times"])
    dump = subprocess.run(["h5dump", "-A", path], capture_output=True, text=True)
    assert dump.returncode == 0, dump.stderr
    for ch in d["channels"]:
        assert f'DATASET "{ch["name"]}"' in dump.stdout
    header = subprocess.run(["ncdump", "-h", path], capture_output=True, text=True, errors="surrogateescape")
    assert header.returncode == 0, header.stderr
    # netCDF shows a dimension of length 0 as unlimited.
    length = d['channels'][0]['count'] or "UNLIMITED ; // (0 currently)"
    assert f"time = {length}" in header.stdout, header.stdout
    for ch in d["channels"]:
        assert f"{'ubyte' if d['raw'] else 'double'} {ch['name']}(time) ;" in header.stdout, header.stdout
    assert ("\tdouble time(time) ;" in header.stdout) == d["times"], header.stdout
    mine = backend_dataset(d)
    for engine in ["h5netcdf", "netcdf4"]:
        check_netcdf_dataset(engine, path, d, mine)


MAT_INFO_FIELDS = ["sampleRate", "scaling", "unit", "units", "xInc", "xOr", "yInc", "yOr", "yRef"]


def check_mat_info(name, info, ch):
    """A channel's struct: the xarray backend's names, in the order of their names."""
    assert list(info) == MAT_INFO_FIELDS, (name, list(info))
    for key, want in [("yRef", ch["y_ref"]), ("yOr", ch["y_or"]), ("yInc", ch["y_inc"]), ("xOr", ch["x_or"]),
                      ("xInc", ch["x_inc"]), ("units", ch["unit"])]:
        assert info[key] == want, (name, key, info[key], want)


def check_octave(path, d):
    """Octave loads the file and gives every value and the scaling back."""
    script = ["load(getenv('MAT_FILE'));"]
    for ch in d["channels"]:
        n = ch["name"]
        script.append(f"fwrite(stdout, {n}, '{'uint8' if d['raw'] else 'double'}');")
        script.append(f"fwrite(stdout, [{n}_info.yInc {n}_info.xOr {n}_info.xInc], 'double');")
        script.append(f"fwrite(stdout, double({n}_info.units), 'double');")
    run = subprocess.run(["octave-cli", "--no-gui", "--quiet", "--no-init-file", "--eval", " ".join(script)],
                         capture_output=True, env=dict(os.environ, MAT_FILE=path))
    assert run.returncode == 0, run.stderr.decode(errors="replace")
    out = run.stdout
    for ch in d["channels"]:
        width = 1 if d["raw"] else 8
        got = np.frombuffer(out[:ch["count"] * width], dtype=np.uint8 if d["raw"] else np.float64)
        out = out[ch["count"] * width:]
        same("Octave " + ch["name"], got, content(d, ch))
        scaling = np.frombuffer(out[:24], dtype=np.float64)
        out = out[24:]
        assert list(scaling) == [ch["y_inc"], ch["x_or"], ch["x_inc"]], scaling
        units = np.frombuffer(out[:8 * len(ch["unit"])], dtype=np.float64)
        out = out[8 * len(ch["unit"]):]
        assert "".join(map(chr, units.astype(int))) == ch["unit"], units
    assert out == b"", out[:100]


def check_mat(path, d):
    with open(path, "rb") as f:
        head = f.read(128)
    version73 = head[124:126] == b"\x00\x02"  # the header's version field: 0x0200 for 7.3, 0x0100 for 5
    expect73 = d.get("mat73", False)
    assert version73 == expect73, f"version 7.3 is {version73}, expected {expect73}"
    source = os.path.abspath(d["source"])
    if not version73:
        import scipy.io
        m = scipy.io.loadmat(path, squeeze_me=False)
        for ch in d["channels"]:
            same(ch["name"], m[ch["name"]], content(d, ch).reshape(-1, 1))
            info = m[ch["name"] + "_info"][0, 0]
            check_mat_info(ch["name"], {k: info[k][0] if info[k].dtype.kind == "U" else info[k][0, 0]
                                        for k in info.dtype.names}, ch)
        info = m["export_info"][0, 0]
        assert list(info.dtype.names)[:4] == ["content", "family", "firstSample", "sourceFile"], info.dtype.names
        assert str(info["family"][0]) == d["family"] and info["firstSample"][0, 0] == d["first"]
        check_mat_source(str(info["sourceFile"][0]),
                         bytes(info["sourceFileBytes"].ravel()) if "sourceFileBytes" in info.dtype.names else None,
                         source)
    else:
        import h5py
        with h5py.File(path, "r") as f:
            for ch in d["channels"]:
                ds = f[ch["name"]]
                # MATLAB's column vector is stored transposed: (1, N); an empty one as its
                # dimensions, marked MATLAB_empty.
                if ds.attrs.get("MATLAB_empty", 0):
                    assert ch["count"] == 0 and list(ds[...]) == [0, 1], (ch["name"], ds[...])
                else:
                    same(ch["name"], ds[...], content(d, ch).reshape(1, -1))
                info = f[ch["name"] + "_info"]
                check_mat_info(ch["name"], {k: "".join(map(chr, info[k][...].ravel()))
                                            if info[k].attrs["MATLAB_class"] == b"char" else info[k][0, 0]
                                            for k in info}, ch)
            info = f["export_info"]
            assert info["sourceFile"].attrs["MATLAB_class"] == b"char"
            check_mat_source("".join(map(chr, info["sourceFile"][...].ravel())),
                             bytes(info["sourceFileBytes"][...].ravel()) if "sourceFileBytes" in info else None, source)
    # Octave 7.3 reads an empty 7.3 variable as its stored dimensions ([0 1]), not as empty.
    if sum(ch["count"] for ch in d["channels"]) <= 1 << 20 and not (version73 and d["channels"][0]["count"] == 0):
        check_octave(path, d)


def check_wav(path, d):
    import soundfile as sf
    rate = round(1.0 / d["channels"][0]["x_inc"])
    info = sf.info(path)
    assert info.samplerate == rate, (info.samplerate, rate)
    assert info.channels == len(d["channels"])
    assert info.frames == d["channels"][0]["count"]
    assert info.subtype == ("PCM_U8" if d["raw"] else "FLOAT"), info.subtype
    if d["raw"]:
        data, _ = sf.read(path, dtype="int16", always_2d=True)
        codes = (data.astype(np.int32) >> 8) + 128  # libsndfile widens u8 PCM to (code - 128) << 8
        for c, ch in enumerate(d["channels"]):
            same(ch["name"], codes[:, c], ch["codes"].astype(np.int32))
    else:
        data, _ = sf.read(path, dtype="float32", always_2d=True)
        comment = sf.SoundFile(path).comment
        for c, ch in enumerate(d["channels"]):
            # Normalised: the stored sample times the channel's scale is the float32 value, bit for bit.
            scale = float(re.search(f"[:,] {ch['name']} scale ([^,;]+)", comment).group(1)) if d["normalize"] else 1.0
            assert d["normalize"] or "scale" not in comment, comment
            assert np.all(np.abs(data[:, c]) < 1) or not d["normalize"], ch["name"]
            same(ch["name"], data[:, c].astype(np.float64) * scale, ch["values"].astype(np.float32).astype(np.float64))
        # sox counts the samples at or beyond full scale as clipped.
        stats = subprocess.run(["sox", path, "-n", "stats"], capture_output=True, text=True)
        assert stats.returncode == 0, stats.stderr
        loud = any(np.abs(ch["values"]).max(initial=0) > 1 for ch in d["channels"])
        assert ("clipped" in stats.stderr) == (loud and not d["normalize"]), stats.stderr
    with sf.SoundFile(path) as f:
        assert f.title == ",".join(ch["name"] for ch in d["channels"]), f.title
        for ch in d["channels"]:
            assert f"{ch['name']}: value = (code - {ch['y_ref']} - {ch['y_or']})" in f.comment, f.comment
    for flag, want in [("-r", str(rate)), ("-c", str(len(d["channels"]))), ("-s", str(d["channels"][0]["count"]))]:
        got = subprocess.run(["soxi", flag, path], capture_output=True, text=True, check=True).stdout.strip()
        assert float(got) == float(want), (flag, got, want)


def check_npz(path, d):
    with np.load(path, allow_pickle=False) as z:
        # One type for all text: str.
        texts = [n for n in z.files if z[n].dtype.kind in "US"]
        assert all(z[n].dtype.kind == "U" for n in texts), [(n, z[n].dtype) for n in texts]
        for ch in d["channels"]:
            n = ch["name"]
            same(n, z[n], content(d, ch))
            assert z[n].dtype == (np.uint8 if d["raw"] else np.float64)
            assert z[n + "_yRef"] == ch["y_ref"] and z[n + "_yOr"] == ch["y_or"] and z[n + "_yInc"] == ch["y_inc"]
            assert z[n + "_xOr"] == ch["x_or"] and z[n + "_xInc"] == ch["x_inc"]
            assert str(z[n + "_units"]) == ch["unit"] and z[n + "_unit"].dtype == np.int64
        if len({(c["x_inc"], c["x_or"], c["count"]) for c in d["channels"]}) == 1:
            assert z["xInc"] == d["channels"][0]["x_inc"] and z["xOr"] == d["channels"][0]["x_or"]
        assert str(z["family"]) == d["family"] and z["firstSample"] == d["first"]
        # A name of any bytes: os.fsencode gives them back exactly.
        assert os.fsencode(str(z["sourceFile"])) == os.path.abspath(d["source"]), (z["sourceFile"], d["source"])


def session_values(path, channels):
    """The float32 values of each analog channel of a session, in piece order."""
    out = []
    with zipfile.ZipFile(path) as z:
        for c in range(channels):
            parts = sorted((n for n in z.namelist() if n.startswith(f"analog-1-{c + 1}-")),
                           key=lambda n: int(n.rsplit("-", 1)[1]))
            out.append(np.concatenate([np.frombuffer(z.read(n), dtype="<f4") for n in parts] or [np.zeros(0, "<f4")]))
    return out


def hertz(text):
    value, unit = text.split()
    return float(value) * {"Hz": 1, "kHz": 1e3, "MHz": 1e6, "GHz": 1e9}[unit]


def check_sigrok(path, d):
    rate = round(1.0 / d["channels"][0]["x_inc"])
    names = [ch["name"] for ch in d["channels"]]
    # The exact time base and the unit, in a section of our own beside sigrok's
    # (which the runs of sigrok-cli below read past).
    import configparser
    note = configparser.ConfigParser(interpolation=None)
    note.optionxform = str
    with zipfile.ZipFile(path) as z:
        note.read_string(z.read("metadata").decode())
    ours = note["wfmtool"]
    assert ours["family"] == d["family"] and int(ours["firstSample"]) == d["first"], dict(ours)
    for ch in d["channels"]:
        n = ch["name"]
        assert float(ours[n + ".xInc"]) == ch["x_inc"] and float(ours[n + ".xOr"]) == ch["x_or"], dict(ours)
        assert ours[n + ".units"] == ch["unit"], dict(ours)
    if len(names) == 1:
        # Debian's sigrok-cli (0.7.2, libsigrok 0.5.2) prints CSV of analog
        # data right for one channel only: with more it mixes in "CH1: x V DC"
        # lines and crashes after the first packet, on its own demo sessions too.
        run = subprocess.run(["sigrok-cli", "-i", path, "-O", "csv"], capture_output=True)
        assert run.returncode == 0, run.stderr
        lines = run.stdout.decode().splitlines()
        rows = [line for line in lines if line and not line.startswith(";") and "V DC" not in line]
        assert len(rows) == d["channels"][0]["count"], (len(rows), d["channels"][0]["count"])
        got = np.array(rows, dtype=np.float64)
        want = d["channels"][0]["values"].astype(np.float32).astype(np.float64)
        # sigrok-cli prints six significant digits.
        bad = np.flatnonzero(np.abs(got - want) > 5e-6 * np.abs(want) + 1e-30)
        assert bad.size == 0, ("sigrok-cli csv", bad[:5], got[bad[:5]], want[bad[:5]])
        samplerate = [line for line in lines if line.startswith("; Samplerate:")]
        assert samplerate and hertz(samplerate[0].split(":")[1]) == rate, samplerate
    # sigrok-cli reads every sample of every channel and writes them back as
    # a session of its own, compared exactly.
    copy = path + ".copy.sr"
    run = subprocess.run(["sigrok-cli", "-i", path, "-o", copy], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    if d["channels"][0]["count"] == 0 and not os.path.exists(copy):
        # sigrok-cli writes no session when it read no sample; ours has none.
        assert session_values(path, len(names))[0].size == 0
        return
    with zipfile.ZipFile(copy) as z:
        metadata = z.read("metadata").decode()
    assert all(f"analog{i + 1}={n}" in metadata for i, n in enumerate(names)), metadata
    stated = [line.split("=", 1)[1] for line in metadata.splitlines() if line.startswith("samplerate=")]
    assert stated and hertz(stated[0]) == rate, metadata
    for ch, mine, theirs in zip(d["channels"], session_values(path, len(names)), session_values(copy, len(names))):
        same(ch["name"] + " stored", mine, ch["values"].astype(np.float32))
        same(ch["name"] + " as sigrok-cli read it", theirs, ch["values"].astype(np.float32))
    os.remove(copy)


if __name__ == "__main__":
    fmt, output, folder = sys.argv[1:4]
    try:
        {"hdf5": check_hdf5, "mat": check_mat, "wav": check_wav, "npz": check_npz, "sigrok": check_sigrok}[fmt](
            output, expectations(folder))
    except AssertionError as e:
        import traceback
        traceback.print_exc()
        sys.exit(f"{fmt} read back differs: {e}")
