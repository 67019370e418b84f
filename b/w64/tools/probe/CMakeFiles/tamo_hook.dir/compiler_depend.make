# Empty compiler generated dependencies file for tamo_hook.
# This may be replaced when dependencies are built.
