# Empty dependencies file for tamo_core.
# This may be replaced when dependencies are built.
