# Empty dependencies file for probe_actions64.
# This may be replaced when dependencies are built.
