"""Shared test settings."""

import os

import pytest

# The second test run loads the extension built with AddressSanitizer (preloaded runtime).
UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")


def pytest_configure(config):
    config.addinivalue_line(
        "markers",
        "address_space_limit: runs a child process under an address-space limit, which the "
        "sanitizer runtime (reserving terabytes of shadow memory) cannot start under",
    )


def pytest_collection_modifyitems(items):
    if not UNDER_ASAN:
        return
    skip = pytest.mark.skip(reason="child processes under an address-space limit cannot start "
                            "with the sanitizer runtime")
    for item in items:
        if item.get_closest_marker("address_space_limit"):
            item.add_marker(skip)
