# Empty compiler generated dependencies file for tamo_inject.
# This may be replaced when dependencies are built.
