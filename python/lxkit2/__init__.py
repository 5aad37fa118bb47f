"""Strategy SDK for Chinese futures, options and securities."""
from .lxkit2 import *  # noqa: F401,F403
from .lxkit2 import __doc__, __version__  # noqa: F401
