#!/usr/bin/env python3
"""Checks the linked chip image against the layout rules of its linker script
and its unresolved symbols against the platform's declared calls.

    check_image.py --elf IMAGE --map MAP --platform LIST [--archive LIB]...
                   [--unresolved-only] [--tools PREFIX]

Prints one line per rule; exits 1 when any rule fails.
"""
import argparse
import re
import subprocess
import sys

from linker_map import memory_regions

FLASH_BASE = 0x08000000
NVM3_START = 0x083F5000
HEAP_SIZE = 205348
UDMA_TABLE = 1024
# Modules whose every function runs from RAM.
RAM_MODULES = ("qoro_hal_interrupt.cpp.obj", "qoro_hal_qspi_flash.cpp.obj")
# The interrupt layer's handlers: each must be in the image, in RAM.
RAM_HANDLERS = ("NMI_Handler", "HardFault_Handler", "MemManage_Handler", "BusFault_Handler",
                "UsageFault_Handler", "DebugMon_Handler", "SysTick_Handler", "IRQ002_Handler",
                "IRQ049_Handler", "qoro_hal_interrupt_set_isr_ex", "qoro_hal_interrupt_get_name",
                "qoro_hal_qspi_flash_clk_config")


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


class Image:
    def __init__(self, tools, elf):
        self.tools = tools
        self.elf = elf
        self.sections = {}
        for line in run(f"{tools}readelf", "-SW", elf).splitlines():
            match = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+(\S+)\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)"
                             r"\s+\S+\s+(\S*)\s+\d+\s+\d+\s+(\d+)", line)
            if match:
                name, kind, addr, size, flags, align = match.groups()
                self.sections[name] = {"type": kind, "addr": int(addr, 16), "size": int(size, 16),
                                       "flags": flags, "align": int(align)}
        self.loads = []
        for line in run(f"{tools}readelf", "-lW", elf).splitlines():
            match = re.match(r"\s*LOAD\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)", line)
            if match:
                self.loads.append(tuple(int(v, 16) for v in match.groups()))  # vaddr, paddr, filesz
        self.symbols = {}
        self.undefined = set()
        for line in run(f"{tools}nm", elf).splitlines():
            parts = line.split()
            if len(parts) == 2 and parts[0] == "U":
                self.undefined.add(parts[1])
            elif len(parts) == 3:
                self.symbols[parts[2]] = int(parts[0], 16)

    def section_of(self, address):
        for name, section in self.sections.items():
            if "A" in section["flags"] and section["addr"] <= address < section["addr"] + section["size"]:
                return name
        return None


class Checks:
    def __init__(self):
        self.failed = 0

    def rule(self, ok, text):
        print(f"  {'ok  ' if ok else 'FAIL'} {text}")
        if not ok:
            self.failed += 1


def check_unresolved(image, platform_list, checks):
    with open(platform_list) as listing:
        platform = {line.strip() for line in listing if line.strip()}
    demangled = {}
    if image.undefined:
        names = sorted(image.undefined)
        for name, plain in zip(names, run(f"{image.tools}c++filt", *names).splitlines()):
            demangled[name] = plain.split("(")[0]
    strangers = sorted(name for name in image.undefined
                       if name not in platform and demangled.get(name) not in platform)
    checks.rule(not strangers,
                f"{len(image.undefined)} unresolved symbols, all calls the platform declares"
                + ("" if not strangers else ": not the platform's: " + ", ".join(strangers)))


def check_memory(memory, checks):
    flash = memory.get("FLASH", (0, 0))
    checks.rule(flash[0] == FLASH_BASE and flash[0] + flash[1] <= NVM3_START,
                "flash from 0x8000000, ending below the NVM3 area")
    checks.rule("RAM" in memory, "one RAM region")


def check_flash(image, memory, checks):
    vectors = image.sections.get(".isr_vector")
    checks.rule(vectors is not None and vectors["addr"] == FLASH_BASE and vectors["size"] > 0,
                "the vector table starts the image at 0x8000000")
    in_flash = [paddr for vaddr, paddr, size in image.loads if size and paddr >= FLASH_BASE]
    checks.rule(bool(in_flash) and min(in_flash) == FLASH_BASE, "nothing in flash below the vector table")
    image_end = max(paddr + size for vaddr, paddr, size in image.loads if size and paddr >= FLASH_BASE)
    free = image.symbols.get("__free_flash_start__")
    checks.rule(free == image_end, f"__free_flash_start__ is the first flash byte after the image "
                                   f"(0x{image_end:x})")
    checks.rule(image_end <= sum(memory["FLASH"]), "the image fits in flash")


def check_ram_code(image, memory, module_functions, checks):
    ram_base, ram_size = memory["RAM"]
    section = image.sections.get(".ram_code")
    ok = section is not None and ram_base <= section["addr"] < ram_base + ram_size
    load = [paddr for vaddr, paddr, size in image.loads if ok and vaddr == section["addr"]]
    checks.rule(ok and load and load[0] >= FLASH_BASE,
                "RAM code section: runs in RAM, loaded from flash with the initialised data")
    misplaced = sorted(name for name in module_functions
                       if name in image.symbols and image.section_of(image.symbols[name] & ~1) != ".ram_code")
    linked = [name for name in module_functions if name in image.symbols]
    checks.rule(linked and not misplaced,
                f"{len(linked)} functions of the interrupt layer and the QSPI clock switch, all in RAM"
                + ("" if not misplaced else ": in flash: " + ", ".join(misplaced)))
    missing = [name for name in RAM_HANDLERS if name not in image.symbols]
    checks.rule(not missing, "the fault, SysTick and slot handlers are linked"
                + ("" if not missing else ": missing " + ", ".join(missing)))


def check_ram_layout(image, memory, checks):
    ram_base, ram_size = memory["RAM"]
    symbols = image.symbols
    bss = image.sections.get(".bss", {"addr": 0, "size": 0})
    heap = symbols.get("__heap_start__", -1)
    size = symbols.get("__heap_size__", -1)
    checks.rule(size == HEAP_SIZE and symbols.get("__heap_end__") == heap + size,
                f"__heap_start__ and __heap_size__ give {HEAP_SIZE} bytes")
    bss_end = bss["addr"] + bss["size"]
    checks.rule(bss_end <= heap < bss_end + 12 and heap % 8 == 4,
                "the heap follows the zeroed data, 4 bytes past an 8-byte boundary")
    stack_top = symbols.get("__StackTop", -1)
    stack_limit = symbols.get("__StackLimit", -1)
    checks.rule(heap + size <= stack_limit < stack_top, "the main stack lies above the heap")
    table = image.sections.get(".udma_descriptors")
    ok = (table is not None and table["size"] == UDMA_TABLE and table["addr"] % UDMA_TABLE == 0
          and table["align"] >= UDMA_TABLE and table["addr"] + table["size"] == ram_base + ram_size
          and table["addr"] == stack_top)
    checks.rule(ok, "the 1024-byte uDMA table, aligned to 1024, at the top of RAM above the stack")
    descriptors = symbols.get("_ZN12_GLOBAL__N_123qoro_hal_dma_descriptorE",
                              symbols.get("qoro_hal_dma_descriptor"))
    checks.rule(descriptors is not None and image.section_of(descriptors) == ".udma_descriptors",
                "the descriptors live in that section")


def check_wrap(image, checks):
    checks.rule("_write_r" not in image.symbols and "__wrap__write_r" in image.symbols,
                "--wrap=_write_r: the C library's write is __wrap__write_r, its own is not linked")
    if "__swrite" in image.symbols:
        body = disassembly(image)
        start = body.find("<__swrite>:")
        end = body.find("\n\n", start)
        checks.rule("<__wrap__write_r>" in body[start:end], "the C library's stream writer calls it")


def disassembly(image):
    if not hasattr(image, "listing"):
        image.listing = run(f"{image.tools}objdump", "-d", "--no-show-raw-insn", image.elf)
    return image.listing


def check_veneers(image, memory, checks):
    """A direct branch cannot span flash and RAM: each must go through a veneer."""
    ram_base, ram_size = memory["RAM"]
    crossing = []
    in_flash = False
    for line in disassembly(image).splitlines():
        function = re.match(r"^([0-9a-f]+) <(.+)>:$", line)
        if function:
            in_flash = int(function.group(1), 16) >= FLASH_BASE
            continue
        branch = re.match(r"^\s*([0-9a-f]+):\s+(bl|b\.w|b)\s+([0-9a-f]+) <([^>]+)>", line)
        if not branch:
            continue
        target = int(branch.group(3), 16)
        target_in_flash = target >= FLASH_BASE
        if target_in_flash != in_flash and not branch.group(4).endswith("_veneer"):
            crossing.append(f"{branch.group(1)} -> {branch.group(4)}")
    checks.rule(not crossing, "calls between flash and RAM code go through veneers"
                + ("" if not crossing else ": direct: " + ", ".join(crossing[:8])))


def instructions(image, function):
    body = disassembly(image)
    start = body.find(f"<{function}>:\n")
    if start < 0:
        return []
    lines = body[start:body.find("\n\n", start)].splitlines()[1:]
    return [re.sub(r"\s+", " ", line.split(":", 1)[1]).strip() for line in lines if ":" in line]


def check_crash_registers(image, checks):
    entry = instructions(image, "__qoro_crash_implementation")
    checks.rule(len(entry) >= 4 and entry[0] == "cpsid i"
                and entry[3].startswith("stmia.w ip, {r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, sl, fp, lr}"),
                "the crash routine masks interrupts and stores r0-r11 and lr before anything else")
    halt = instructions(image, "halt_with_crash_registers")
    checks.rule(any(i.startswith("ldmia.w lr, {r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, sl, fp}") for i in halt)
                and "wfi" in halt, "the halt loop reloads r0-r11 before it waits")


def module_functions(tools, archives):
    names = set()
    for archive in archives:
        current = None
        for line in run(f"{tools}nm", "--defined-only", archive).splitlines():
            if line.endswith(":"):
                current = line[:-1]
                continue
            parts = line.split()
            if current in RAM_MODULES and len(parts) == 3 and parts[1] in "Tt":
                names.add(parts[2])
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--elf", required=True)
    parser.add_argument("--map")
    parser.add_argument("--platform", required=True)
    parser.add_argument("--archive", action="append", default=[],
                        help="the hardware layer's library, for the RAM-code rule")
    parser.add_argument("--tools", default="arm-none-eabi-")
    parser.add_argument("--unresolved-only", action="store_true")
    args = parser.parse_args()
    image = Image(args.tools, args.elf)
    checks = Checks()
    print(f"{args.elf}:")
    check_unresolved(image, args.platform, checks)
    if not args.unresolved_only:
        memory = memory_regions(args.map)
        check_memory(memory, checks)
        if "FLASH" in memory and "RAM" in memory:
            check_flash(image, memory, checks)
            check_ram_code(image, memory, module_functions(args.tools, args.archive), checks)
            check_veneers(image, memory, checks)
            check_ram_layout(image, memory, checks)
        check_wrap(image, checks)
        check_crash_registers(image, checks)
    if checks.failed:
        print(f"{checks.failed} rule(s) broken")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
