/* The programs' sections, fewer than the toolchain's default script makes:
   each section costs up to one file alignment of padding.

   .text   code, and the read-only data folded in with it
   .data   initialised data (thread-local data would go here; there is none)
   .bss    zero-filled data, which takes no room in the file
   .idata  the imports, .rsrc the resources: the linker finds their
           directories only by these names
   .reloc  the relocation table, for address-space randomisation

   No unwinder is linked, so unwind tables are dropped; nor is debug
   information kept (a test build keeps its symbols, which are no
   section). The start-up code here applies no pseudo-relocations, so the
   link fails if there are any. */
OUTPUT_FORMAT(pei-i386)
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + __section_alignment__ :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
    /* The static constructor and destructor lists that __main walks. */
    ___CTOR_LIST__ = .;
    __CTOR_LIST__ = .;
    LONG (-1);
    KEEP (*(.ctors));
    KEEP (*(.ctor));
    KEEP (*(SORT_BY_NAME(.ctors.*)));
    LONG (0);
    ___DTOR_LIST__ = .;
    __DTOR_LIST__ = .;
    LONG (-1);
    KEEP (*(.dtors));
    KEEP (*(.dtor));
    KEEP (*(SORT_BY_NAME(.dtors.*)));
    LONG (0);
    *(.rdata)
    *(SORT(.rdata$*))
    . = ALIGN(4);
    __rt_psrelocs_start = .;
    KEEP (*(.rdata_runtime_pseudo_reloc))
    __rt_psrelocs_end = .;
  }
  ASSERT(__rt_psrelocs_end == __rt_psrelocs_start,
         "pseudo-relocations present: no start-up code applies them")
  .data BLOCK(__section_alignment__) :
  {
    __data_start__ = .;
    *(.data)
    *(SORT(.data$*))
    *(.tls)
    *(SORT(.tls$*))
    __data_end__ = .;
  }
  .bss BLOCK(__section_alignment__) :
  {
    __bss_start__ = .;
    *(.bss)
    *(COMMON)
    __bss_end__ = .;
  }
  /DISCARD/ :
  {
    *(.eh_frame*)
    *(.debug*)
    *(.zdebug*)
    *(.stab*)
    *(.drectve)
    *(.note.GNU-stack)
    *(.gnu.lto_*)
  }
  .idata BLOCK(__section_alignment__) :
  {
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    /* The end of the import directory. */
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    KEEP (SORT(*)(.idata$4))
    __IAT_start__ = .;
    KEEP (SORT(*)(.idata$5))
    __IAT_end__ = .;
    KEEP (SORT(*)(.idata$6))
    KEEP (SORT(*)(.idata$7))
  }
  .rsrc BLOCK(__section_alignment__) : SUBALIGN(4)
  {
    KEEP (*(.rsrc))
    KEEP (*(.rsrc$*))
  }
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
}
