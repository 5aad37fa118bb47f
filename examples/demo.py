"""The main job: for now, load the module and show what it is."""
import lxkit2

print(f"lxkit2 {lxkit2.__version__}")
