# Golden fixtures: files whose bytes are spelled out literally, one test
# program per family, so the writer and the loaders cannot share a wrong offset.
