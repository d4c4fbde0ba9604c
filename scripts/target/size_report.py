#!/usr/bin/env python3
"""Size of the chip image per module (text, data, bss, from the linker map,
after --gc-sections) and in total, against the chip's flash and RAM.

    size_report.py --map MAP [--build DIR]

text is what stays in flash (code, constants, the vector table), data what
is copied to RAM at reset (the RAM-resident code and the initialised data:
it takes flash and RAM), bss the zeroed data. The heap, the main stack and
the uDMA table are fixed regions of their own. With --build, the firmware
libraries built for the chip that the image does not use yet are listed
too, with their sizes as compiled (before --gc-sections).
"""
import argparse
import collections
import os
import re
import subprocess
import sys

from linker_map import memory_regions

TEXT = {".isr_vector", ".text", ".ARM.extab", ".ARM.exidx", ".init_array"}
DATA = {".ram_code", ".data"}
BSS = {".bss"}
REGIONS = {".heap": "heap", ".stack": "main stack", ".udma_descriptors": "uDMA table"}
INPUT = re.compile(r"^ (\S+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
OUTPUT = re.compile(r"^(\.\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)")


def module_of(path):
    """A firmware library by its name, the toolchain's libraries as one."""
    archive = re.match(r"(.*)\((.*)\)$", path)
    if archive:
        name = os.path.basename(archive.group(1))
        if "/arm-none-eabi/" in archive.group(1) or "/gcc/" in archive.group(1):
            return "C and C++ libraries"
        return re.sub(r"^lib|\.a$", "", name)
    if path.endswith(".obj") or path.endswith(".o"):
        return re.sub(r"\.(c|cpp)\.obj$", "", os.path.basename(path))
    return "linker"


def parse(map_path):
    """Input sections per output section: (address, size, module)."""
    placed = collections.defaultdict(list)
    regions = {}
    outputs = {}
    section = None
    long_section = False
    pending = None
    started = False
    with open(map_path) as lines:
        for line in lines:
            line = line.rstrip("\n")
            if line.startswith("Linker script and memory map"):
                started = True
                continue
            if not started:
                continue
            loaded = re.match(r"^LOAD (\S+\.a)$", line)
            if loaded and "/arm-none-eabi/" not in loaded.group(1):
                placed.setdefault(None, []).append((0, 0, module_of(loaded.group(1) + "(all)")))
                continue
            output = OUTPUT.match(line)
            if output:
                section = output.group(1)
                outputs[section] = int(output.group(3), 16)
                if section in REGIONS:
                    regions[REGIONS[section]] = int(output.group(3), 16)
                continue
            if re.match(r"^\.\S+$", line):
                section = line  # a long output name: address and size follow
                long_section = True
                continue
            if long_section:
                long_section = False
                values = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s*$", line)
                if values:
                    outputs[section] = int(values.group(2), 16)
                    if section in REGIONS:
                        regions[REGIONS[section]] = int(values.group(2), 16)
                    continue
            if pending is not None and re.match(r"^\s+0x", line):
                line = " " + pending + line
                pending = None
            named = re.match(r"^ (\S+)$", line)
            if named and not named.group(1).startswith("*"):
                pending = named.group(1)
                continue
            found = INPUT.match(line)
            if not found or section is None:
                continue
            name, address, size, origin = found.groups()
            if origin.startswith("load address"):
                continue
            module = "linker" if name == "*fill*" else module_of(origin.strip())
            placed[section].append((int(address, 16), int(size, 16), module))
    return placed, regions, outputs


def module_sizes(placed):
    """Bytes per module and kind. Merged strings make input sections of one
    output section overlap: each byte counts once, for the first of them."""
    sizes = collections.defaultdict(lambda: [0, 0, 0])
    for module in {module for _, _, module in placed.get(None, [])}:
        sizes[module]  # every library of the image has its row, used or not
    for section, entries in placed.items():
        kind = 0 if section in TEXT else 1 if section in DATA else 2 if section in BSS else None
        if kind is None:
            continue
        covered = None
        for address, size, module in sorted(entries):
            start = address if covered is None else max(address, covered)
            end = address + size
            if end > start:
                sizes[module][kind] += end - start
                covered = end
    return sizes


def unlinked_libraries(build, linked):
    """Archives of the build that the image does not load, test support aside."""
    rows = []
    for folder, _, files in sorted(os.walk(build)):
        for name in sorted(files):
            module = re.sub(r"^lib|\.a$", "", name)
            if not name.endswith(".a") or module in linked or "test" in module:
                continue
            totals = subprocess.run(["arm-none-eabi-size", "-t", os.path.join(folder, name)],
                                    check=True, capture_output=True, text=True).stdout
            text, data, bss = (int(v) for v in totals.strip().splitlines()[-1].split()[:3])
            rows.append((module, text, data, bss))
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--map", required=True)
    parser.add_argument("--build")
    args = parser.parse_args()
    placed, regions, outputs = parse(args.map)
    sizes = module_sizes(placed)
    # What no input section accounts for: alignment between them.
    total = [sum(size for name, size in outputs.items() if name in kinds)
             for kinds in (TEXT, DATA, BSS)]
    counted = [sum(module[k] for module in sizes.values()) for k in range(3)]
    sizes["linker"] = [sizes["linker"][k] + total[k] - counted[k] for k in range(3)]
    rows = sorted(sizes.items(), key=lambda item: -(item[1][0] + item[1][1]))
    width = max(len(name) for name, _ in rows) if rows else 10
    print(f"{'module':<{width}} {'text':>9} {'data':>9} {'bss':>9}")
    for name, (text, data, bss) in rows:
        print(f"{name:<{width}} {text:>9} {data:>9} {bss:>9}")
    print(f"{'total':<{width}} {total[0]:>9} {total[1]:>9} {total[2]:>9}")
    memory = memory_regions(args.map)
    flash_size = memory["FLASH"][1]
    ram_size = memory["RAM"][1]
    flash = total[0] + total[1]
    ram = total[1] + total[2] + sum(regions.values())
    print()
    print(f"flash: {flash} of {flash_size} bytes ({100.0 * flash / flash_size:.1f} %)")
    fixed = ", ".join(f"{name} {size}" for name, size in regions.items())
    print(f"RAM:   {ram} of {ram_size} bytes ({100.0 * ram / ram_size:.1f} %): "
          f"data {total[1]}, bss {total[2]}, {fixed}")
    if args.build:
        linked = {module for _, _, module in placed.get(None, [])}
        rows = unlinked_libraries(args.build, linked)
        if rows:
            print()
            print("built for the chip, not used by the image yet (as compiled):")
            for module, text, data, bss in rows:
                print(f"{module:<{width}} {text:>9} {data:>9} {bss:>9}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
