# Empty dependencies file for probe_spawn64.
# This may be replaced when dependencies are built.
