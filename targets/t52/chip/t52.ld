/*
 * The application core's image. Flash from 0x8000000 up to the NVM3 area
 * (0x83F5000); RAM as this core's share of the chip's SRAM.
 *
 * RAM, from the bottom: the RAM-resident code and the initialised data (one
 * image, copied from flash by the vendor's reset handler), the zeroed data,
 * the heap, free RAM, the main stack, and at the very top the uDMA
 * controller's descriptor table, which must be aligned to its own size.
 */
MEMORY
{
    FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 0x3F5000
    RAM   (rwx) : ORIGIN = 0x00000000, LENGTH = 320K
}

/* No entry point of its own: the start-up code is the vendor's. Its reset
 * handler calls main; nothing in this image does. */
EXTERN(main)
/* The image is linked with --wrap=_write_r: the C library's low-level write
 * is this crash, never its own. Kept even while no stream uses it. */
EXTERN(__wrap__write_r)

__heap_size__ = 205348;     /* the heap the firmware reports, in bytes */
__stack_size__ = 0x2000;    /* main stack: start-up and every handler */
__udma_table_size__ = 1024; /* 64 descriptors of 16 bytes */

SECTIONS
{
    .isr_vector ORIGIN(FLASH) :
    {
        KEEP(*(.isr_vector))
    } > FLASH

    .text :
    {
        *(.text .text.*)
        *(.glue_7) *(.glue_7t) *(.vfp11_veneer) *(.v4_bx)
        KEEP(*(.init))
        KEEP(*(.fini))
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > FLASH

    .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
    .ARM.exidx :
    {
        __exidx_start = .;
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
    } > FLASH

    /* Static constructors, run by the reset handler before main. */
    .init_array :
    {
        . = ALIGN(4);
        PROVIDE_HIDDEN(__preinit_array_start = .);
        KEEP(*(.preinit_array))
        PROVIDE_HIDDEN(__preinit_array_end = .);
        PROVIDE_HIDDEN(__init_array_start = .);
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        PROVIDE_HIDDEN(__init_array_end = .);
        PROVIDE_HIDDEN(__fini_array_start = .);
        KEEP(*(SORT(.fini_array.*)))
        KEEP(*(.fini_array))
        PROVIDE_HIDDEN(__fini_array_end = .);
        . = ALIGN(4);
    } > FLASH

    /* Code that runs from RAM (the interrupt layer, the QSPI clock switch):
     * loaded from flash with the initialised data. Flash code reaches it
     * with long calls, and it reaches flash code through veneers. */
    .ram_code : ALIGN(8)
    {
        __etext = LOADADDR(.ram_code);
        __data_start__ = .;
        __ram_code_start__ = .;
        *(.ram_code .ram_code.*)
        . = ALIGN(4);
        __ram_code_end__ = .;
    } > RAM AT > FLASH

    .data :
    {
        *(.data .data.*)
        . = ALIGN(4);
        __data_end__ = .;
    } > RAM AT > FLASH

    /* The first flash address the firmware image does not use. */
    __free_flash_start__ = LOADADDR(.data) + SIZEOF(.data);

    .bss (NOLOAD) :
    {
        . = ALIGN(4);
        __bss_start__ = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end__ = .;
    } > RAM

    /* The heap follows the zeroed data. Its start lies 4 bytes past an
     * 8-byte boundary, as on the board, so that the heap's figures (205,344
     * usable, 205,336 free at start) are the same everywhere. */
    .heap (NOLOAD) :
    {
        . = ALIGN(8) + 4;
        __heap_start__ = .;
        . = . + __heap_size__;
        __heap_end__ = .;
    } > RAM

    .stack (ORIGIN(RAM) + LENGTH(RAM) - __udma_table_size__ - __stack_size__) (NOLOAD) :
    {
        __StackLimit = .;
        . = . + __stack_size__;
        __StackTop = .;
    } > RAM
    PROVIDE(__stack = __StackTop);

    .udma_descriptors (ORIGIN(RAM) + LENGTH(RAM) - __udma_table_size__) (NOLOAD) :
    {
        KEEP(*(.udma_descriptors))
    } > RAM

    /* Debug and attribute sections stay where the tools expect them. */
    .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
}

ASSERT(__heap_end__ <= __StackLimit, "RAM: the heap runs into the main stack")
ASSERT(SIZEOF(.udma_descriptors) == __udma_table_size__, "uDMA: one table of 64 descriptors")
ASSERT((ADDR(.udma_descriptors) % __udma_table_size__) == 0, "uDMA: table aligned to its size")
