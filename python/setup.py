"""The wheel's tag: the platform that its library is built for (the staged copy's setup.cfg,
[bdist_wheel] plat_name, written by packaging/wheel.py), any Python 3, and no Python ABI: the
package is ctypes, with nothing compiled for Python."""

from setuptools import setup
from setuptools.dist import Distribution
from wheel.bdist_wheel import bdist_wheel


class LibraryDistribution(Distribution):
    def has_ext_modules(self):
        return True  # the library inside is of one platform: the package goes in platlib


class PlatformWheel(bdist_wheel):
    def finalize_options(self):
        super().finalize_options()
        if not self.plat_name_supplied:
            raise SystemExit("setup.cfg names no [bdist_wheel] plat_name: build the wheel "
                             "from the copy that packaging/wheel.py stages")

    def get_tag(self):
        return "py3", "none", self.plat_name


setup(distclass=LibraryDistribution, cmdclass={"bdist_wheel": PlatformWheel})
