#!/usr/bin/env python3
"""The registers e2e/host/Bank.py names, as one JSON document on standard
output, for BreadcrumbBankTest to hold against BreadcrumbBank.h."""
import json
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e", "host"))
import Bank  # noqa: E402

print(json.dumps({
    "bank_size": Bank.BANK_SIZE,
    "first_register": Bank.FIRST_REGISTER,
    "enable": Bank.ENABLE_REGISTER,
    "history_count": Bank.HISTORY_COUNT_REGISTER,
    "record_size": Bank.RECORD_SIZE,
    "records": [Bank.record_registers(n) for n in range(4)],
    "area_first": Bank.AREA_FIRST_REGISTER,
    "carried": list(Bank.CARRIED),
}))
