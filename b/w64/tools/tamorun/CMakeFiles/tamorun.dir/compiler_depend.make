# Empty compiler generated dependencies file for tamorun.
# This may be replaced when dependencies are built.
