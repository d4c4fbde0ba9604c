"""The memory regions of a GNU ld map file, as the linker script sets them."""
import re


def memory_regions(map_path):
    """{name: (origin, length)} from the map's Memory Configuration table."""
    regions = {}
    with open(map_path) as lines:
        inside = False
        for line in lines:
            if line.startswith("Memory Configuration"):
                inside = True
                continue
            if inside and line.startswith("Linker script and memory map"):
                break
            found = re.match(r"^(\w+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)", line)
            if inside and found:
                regions[found.group(1)] = (int(found.group(2), 16), int(found.group(3), 16))
    return regions
