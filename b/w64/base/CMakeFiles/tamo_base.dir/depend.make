# Empty dependencies file for tamo_base.
# This may be replaced when dependencies are built.
