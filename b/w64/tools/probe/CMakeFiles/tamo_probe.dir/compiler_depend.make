# Empty compiler generated dependencies file for tamo_probe.
# This may be replaced when dependencies are built.
