"""The ``kivo`` command line over the ``kivo_native`` module (run ``kivo --help``)."""
