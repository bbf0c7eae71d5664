"""The tables of end-to-end cases, one module per group. A new group is a
new module with a list `CASES`, named here."""

from . import (argument_rule, ends, faults, inheritance, registry, shell,
               wow64)

GROUPS = (ends, argument_rule, registry, inheritance, faults, shell, wow64)
ALL = [case for group in GROUPS for case in group.CASES]
