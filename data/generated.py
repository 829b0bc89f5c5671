"""Shared by the generators of data/: write a generated file, or check that
the committed file is what the generator writes today."""
import sys


def write_or_check(path, data, check):
    """Returns the exit status: with `check`, 1 when the file at `path`
    differs from `data`; otherwise writes `data` there."""
    if check:
        with open(path, "rb") as f:
            if f.read() != data:
                print(f"{path} is out of date: run {sys.argv[0]}", file=sys.stderr)
                return 1
        return 0
    with open(path, "wb") as f:
        f.write(data)
    return 0
